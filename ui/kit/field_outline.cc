// Field outlines in the theme's colours.
#include "ui/kit/field_outline.h"

#include "ui/imgui_colour.h"
#include "ui/widget_visuals.h"

namespace vandu::ui::kit {

namespace {

// Draws the outline over a field that is already laid out. Focus wins over hover, so the accent
// ring stays while the pointer moves across the field.
constexpr float kFocusedOutlineWidth = 2;

}  // namespace

void outline_field(ImVec2 min, ImVec2 max, bool hovered, bool focused) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (focused) {
    list.AddRect(min, max, faded(kAccent), kWidgetRounding, 0, kFocusedOutlineWidth);
    return;
  }
  // Held is passed as false, so pressing alone does not change the outline.
  const WidgetVisuals visuals = widget_visuals(widget_state(hovered, false));
  list.AddRect(min, max, faded(visuals.outline), visuals.rounding, 0, visuals.outline_width);
}

}  // namespace vandu::ui::kit
