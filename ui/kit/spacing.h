// Space between items as the screens give it: "10 points of space" is 10 points more than the
// toolkit's own spacing between two items.
#pragma once

namespace vandu::ui::kit {

void space(float points);

// The vertical spacing between items until the object goes.
class ItemSpacingY {
 public:
  explicit ItemSpacingY(float points);
  ~ItemSpacingY();
  ItemSpacingY(const ItemSpacingY&) = delete;
  ItemSpacingY& operator=(const ItemSpacingY&) = delete;
};

}  // namespace vandu::ui::kit
