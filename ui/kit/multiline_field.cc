// The multi-line field: the toolkit's editor over a background and hint painted by the kit.
#include "ui/kit/multiline_field.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "ui/imgui_colour.h"
#include "ui/kit/field_outline.h"
#include "ui/kit/item_locator.h"
#include "ui/text_styles.h"

namespace vandu::ui::kit {

bool multiline_field(std::string_view id, std::string& text, const MultilineLook& look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const float rows = static_cast<float>(std::max(look.least_rows, lines));
  const ImVec2 size(look.width > 0 ? look.width : ImGui::GetContentRegionAvail().x,
                    rows * ImGui::GetTextLineHeight() + 2 * look.margin_y);
  const ImVec2 min = window->DC.CursorPos;
  const ImVec2 max(min.x + size.x, min.y + size.y);

  // The editor is a region of its own drawn above this window's list: its fill and the hint go
  // beneath it here, and its own fill is made transparent.
  ImDrawList& list = *window->DrawList;
  list.AddRectFilled(min, max, faded(kField), kWidgetRounding);
  if (text.empty() && !look.hint.empty()) {
    list.AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                 ImVec2(min.x + look.margin_x, min.y + look.margin_y), faded(kMutedText),
                 look.hint.data(), look.hint.data() + look.hint.size());
  }
  const std::string label = "##" + std::string(id);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(look.margin_x, look.margin_y));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  const bool changed = ImGui::InputTextMultiline(label.c_str(), &text, size);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  outline_field(min, max, ImGui::IsItemHovered(), ImGui::IsItemActive());
  note_item(id, min, max, ImGui::GetItemID());
  return changed;
}

}  // namespace vandu::ui::kit
