// A one-line text field bound to a string, with inner margins, a hint shown while it is empty
// and the theme's outline by state.
#pragma once

#include <string>
#include <string_view>

namespace vandu::ui::kit {

struct HintedFieldLook {
  std::string_view hint;
  float width = 0;  // the available width when 0
  float margin_x = 10;
  float margin_y = 7;
};

// True in a frame in which the text changed.
bool hinted_field(std::string_view id, std::string& text, const HintedFieldLook& look);

// The height of a field of the look, for items that stand beside it.
float hinted_field_height(const HintedFieldLook& look);

}  // namespace vandu::ui::kit
