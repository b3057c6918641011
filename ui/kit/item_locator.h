// Where the kit's interactive items were drawn, by the text shown on them, so that the window's
// test input can click an item by its label ("click Sign in") and tests can find what a screen
// drew. It is off unless switched on, and then costs one small record per item and frame.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace vandu::ui::kit {

struct LocatedItem {
  ImVec2 min;
  ImVec2 max;
  ImGuiID id = 0;  // the toolkit's id of the item, which the keyboard focus names
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

// Switches the record on or off (off at start); switching forgets what was recorded.
void locate_items(bool on);

// Called by the kit's widgets for every item they lay out; only the shown part of the label
// counts (what comes before "##").
void note_item(std::string_view label, ImVec2 min, ImVec2 max, ImGuiID id);

// The first item of the last frame drawn whose shown label is `label`.
std::optional<LocatedItem> find_item(std::string_view label);

}  // namespace vandu::ui::kit
