// Where the letters of the wordmark go: "VANDU" in capitals, each letter laid out on its own
// and spaced by 0.24 of the height. The measuring of a letter is handed in, so that the layout
// is the same numbers with any font (or none, in tests).
#pragma once

#include <array>
#include <functional>
#include <string_view>

namespace vandu::ui {

inline constexpr std::string_view kWordmarkText = "VANDU";

struct LetterSize {
  float width = 0;
  float height = 0;
};

struct WordmarkLayout {
  float width = 0;   // the letters' widths and four spacings
  float height = 0;  // the tallest letter
  float spacing = 0;
  // Left edge of each letter from the box's left edge.
  std::array<float, kWordmarkText.size()> letter_x{};
  std::array<std::string_view, kWordmarkText.size()> letters{};
};

// `measure` gives the size of one letter at the wordmark's height.
WordmarkLayout layout_wordmark(float height,
                               const std::function<LetterSize(std::string_view letter)>& measure);

}  // namespace vandu::ui
