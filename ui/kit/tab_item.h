// A tab of the side panel: a full-width row with its label, filled and marked at its left edge
// while it is the current screen's tab, filled while hovered otherwise, and ringed while it has
// the keyboard focus.
#pragma once

#include <string_view>

namespace vandu::ui::kit {

inline constexpr float kTabHeight = 36;

// True when clicked (or activated from the keyboard).
bool tab_item(std::string_view label, bool selected);

}  // namespace vandu::ui::kit
