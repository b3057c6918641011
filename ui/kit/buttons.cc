// Buttons over the toolkit's button behaviour, painted by state.
#include "ui/kit/buttons.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "ui/imgui_colour.h"
#include "ui/kit/item_locator.h"
#include "ui/kit/text_drawing.h"
#include "ui/widget_visuals.h"

namespace vandu::ui::kit {

namespace {

// The framed buttons choose a look and a size, then share painted_button, which reserves the box,
// runs the toolkit's click behaviour and paints from the hovered and held flags it gets back. Link
// and text buttons follow the same order without a frame. Both paths give the item locator the
// same box that is tested for clicks, so that test input aims at the right place.
constexpr TextStyle kPrimaryText{14, FontFamily::Medium};

struct ButtonLook {
  TextStyle text_style = kButtonText;
  std::optional<Rgb> fill;  // the state's fill when none
  std::optional<Rgb> text;  // the state's text colour when none
  bool hand = false;
  // The text keeps its full strength while disabled, where the faded text would be too faint
  // on the faded fill.
  bool unfaded_text = false;
};

float natural_width(const ButtonLook& look, std::string_view text) {
  return text_size(look.text_style, text).x + 2 * kButtonPadding.x;
}

bool painted_button(const ButtonLook& look, std::string_view text, ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, (size.y - look.text_style.size) / 2);
  if (!ImGui::ItemAdd(box, id)) {
    return false;
  }
  note_item(text, box.Min, box.Max, id);
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held);
  const WidgetVisuals visuals = widget_visuals(widget_state(hovered, held));

  ImDrawList& list = *window->DrawList;
  list.AddRectFilled(box.Min, box.Max, faded(look.fill.value_or(visuals.fill)), visuals.rounding);
  list.AddRect(box.Min, box.Max, faded(visuals.outline), visuals.rounding, 0,
               visuals.outline_width);
  ImGui::RenderNavHighlight(box, id);
  const ImVec2 text_extent = text_size(look.text_style, text);
  const ImVec2 text_pos(box.Min.x + std::max((size.x - text_extent.x) / 2, 0.0f),
                        box.Min.y + (size.y - text_extent.y) / 2);
  ImGui::PushClipRect(box.Min, box.Max, true);
  const Rgb text_colour = look.text.value_or(visuals.text);
  if (look.unfaded_text) {
    paint_unfaded_text(list, look.text_style, text_pos, text_colour, text);
  } else {
    paint_text(list, look.text_style, text_pos, text_colour, text);
  }
  ImGui::PopClipRect();
  if (look.hand) {
    hand_cursor_while(hovered);
  }
  return pressed;
}

}  // namespace

bool primary_button(std::string_view text, float width) {
  // Faded, the dark text on the faded strong accent would stand out by 2.35:1 only; at full
  // strength it stands out by 3.6:1, while the fill still fades to show that it is disabled.
  const ButtonLook look{.text_style = kPrimaryText,
                        .fill = kStrongAccent,
                        .text = kOnAccentText,
                        .hand = true,
                        .unfaded_text = true};
  return painted_button(look, text,
                        ImVec2(std::max(width, natural_width(look, text)), kButtonHeight));
}

bool secondary_button(std::string_view text, float width, float height) {
  const ButtonLook look;
  const float button_width = std::max(width, natural_width(look, text));
  const float available = ImGui::GetContentRegionAvail().x;
  // With 300 available, a button of 299 moves right by 0.5, while one of 320 gets an offset of 0
  // and stays at the left edge.
  if (button_width >= available - 1) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((available - button_width) / 2, 0.0f));
  }
  return painted_button(look, text, ImVec2(button_width, height));
}

bool plain_button(std::string_view text) {
  const ButtonLook look;
  return painted_button(look, text, ImVec2(natural_width(look, text), kButtonHeight));
}

bool link_button(std::string_view text) {
  return text_button(text, kBody, kAccent);
}

bool text_button(std::string_view text, TextStyle style, Rgb colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  const ImVec2 size = text_size(style, text);
  // On a line with taller items the text sits on their text's baseline, as the toolkit's does.
  const ImVec2 pos(window->DC.CursorPos.x,
                   window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(box, id)) {
    return false;
  }
  note_item(text, box.Min, box.Max, id);
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held);
  ImGui::RenderNavHighlight(box, id);
  paint_text(*window->DrawList, style, pos, colour, text);
  hand_cursor_while(hovered);
  return pressed;
}

}  // namespace vandu::ui::kit
