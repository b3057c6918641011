// Text of the kit in the theme's fonts.
#include "ui/kit/text_drawing.h"

#include <imgui_internal.h>

#include <cfloat>

#include "ui/fonts.h"
#include "ui/imgui_colour.h"

namespace vandu::ui::kit {

// Measures and paints text in the bound fonts, cutting each label at its first "##" so that size
// and drawing agree: "Show##2" counts as "Show". Both painting functions share one helper and
// differ in whether the colour takes the style's opacity.
std::string_view shown_part(std::string_view label) {
  const std::size_t hidden = label.find("##");
  return hidden == std::string_view::npos ? label : label.substr(0, hidden);
}

ImVec2 text_size(TextStyle style, std::string_view text, float wrap_width) {
  text = shown_part(text);
  // A label with nothing to show, such as "##x", still has the height of a line, so its item keeps
  // its place in the layout.
  if (text.empty()) {
    return {0, style.size};
  }
  const ImFont* font = bound_fonts().get(style);
  return font->CalcTextSizeA(style.size, FLT_MAX, wrap_width, text.data(),
                             text.data() + text.size());
}

namespace {

void paint(ImDrawList& list, TextStyle style, ImVec2 pos, ImU32 colour, std::string_view text,
           float wrap_width) {
  text = shown_part(text);
  if (text.empty()) {
    return;
  }
  list.AddText(bound_fonts().get(style), style.size, pos, colour, text.data(),
               text.data() + text.size(), wrap_width);
}

}  // namespace

void paint_text(ImDrawList& list, TextStyle style, ImVec2 pos, Rgb colour, std::string_view text,
                float wrap_width) {
  paint(list, style, pos, faded(colour), text, wrap_width);
}

void paint_unfaded_text(ImDrawList& list, TextStyle style, ImVec2 pos, Rgb colour,
                        std::string_view text) {
  paint(list, style, pos, to_imu32(colour), text, 0);
}

bool items_disabled() {
  return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

// The toolkit resets the cursor shape at the start of a frame, so this must be called in every
// frame the hover lasts.
void hand_cursor_while(bool hovered) {
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
}

}  // namespace vandu::ui::kit
