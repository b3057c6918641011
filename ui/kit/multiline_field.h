// A multi-line text field bound to a string, at least some rows high and growing with its
// lines, with inner margins, a hint shown while it is empty (the toolkit shows hints only in
// single-line fields), and the theme's outline by state. The item locator knows it by its id, so
// that test input can click into it.
#pragma once

#include <string>
#include <string_view>

namespace vandu::ui::kit {

struct MultilineLook {
  std::string_view hint;  // may hold line feeds
  int least_rows = 3;
  float margin_x = 10;
  float margin_y = 7;
  float width = 0;  // the available width when 0
};

// True in a frame in which the text changed.
bool multiline_field(std::string_view id, std::string& text, const MultilineLook& look);

}  // namespace vandu::ui::kit
