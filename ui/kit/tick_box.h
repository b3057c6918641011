// The theme's check box: a 16-point box with a drawn check mark and its label, the whole row
// clickable. Disabled, it shows its mark and label in muted text and cannot be toggled.
#pragma once

#include <string_view>

namespace vandu::ui::kit {

// Toggles `ticked` when clicked; true in the frame it changed.
bool tick_box(bool& ticked, std::string_view text);

// The same with a label shown whole, "##" and all (a name from elsewhere), told apart from its
// neighbours by `id` within the current ID scope.
bool tick_box_named(bool& ticked, std::string_view name, std::string_view id);

}  // namespace vandu::ui::kit
