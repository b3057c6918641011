// Text items laid out as one item each.
#include "ui/kit/labels.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/kit/text_drawing.h"

namespace vandu::ui::kit {

namespace {

constexpr TextStyle kSectionLabel{13, FontFamily::Medium};
constexpr TextStyle kHintLabel{12.5f, FontFamily::Proportional};

}  // namespace

void label(std::string_view text, TextStyle style, Rgb colour, Wrap wrap) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return;
  }
  const float wrap_width =
      wrap == Wrap::ToAvailableWidth ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : 0.0f;
  const ImVec2 size = text_size(style, text, wrap_width);
  // On a line with taller items the text sits on their text's baseline, as the toolkit's does.
  const ImVec2 pos(window->DC.CursorPos.x,
                   window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(box, 0)) {
    return;
  }
  paint_text(*window->DrawList, style, pos, colour, text, wrap_width);
}

void section_label(std::string_view text) {
  label(text, kSectionLabel, kMutedText);
}

void hint_label(std::string_view text) {
  label(text, kHintLabel, kMutedText, Wrap::ToAvailableWidth);
}

}  // namespace vandu::ui::kit
