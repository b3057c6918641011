// The outline of a text field by its state: idle, hovered, or focused for typing (a wider accent
// ring). The toolkit draws one outline colour for all of them.
#pragma once

#include <imgui.h>

namespace vandu::ui::kit {

// Outlines the rectangle of a field drawn as the last item.
void outline_field(ImVec2 min, ImVec2 max, bool hovered, bool focused);

}  // namespace vandu::ui::kit
