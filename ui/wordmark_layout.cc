// The wordmark's box and letter positions from the letters' own sizes.
#include "ui/wordmark_layout.h"

#include <algorithm>

namespace vandu::ui {

namespace {

// Places the letters left to right in one pass, measuring each through the caller's function, with
// a gap that grows in proportion to the height.
constexpr float kLetterSpacing = 0.24f;

}  // namespace

WordmarkLayout layout_wordmark(float height,
                               const std::function<LetterSize(std::string_view letter)>& measure) {
  WordmarkLayout layout;
  layout.spacing = kLetterSpacing * height;
  float x = 0;
  for (std::size_t i = 0; i < kWordmarkText.size(); ++i) {
    const std::string_view letter = kWordmarkText.substr(i, 1);
    const LetterSize size = measure(letter);
    layout.letters[i] = letter;
    layout.letter_x[i] = x;
    layout.width += size.width;
    layout.height = std::max(layout.height, size.height);
    x += size.width + layout.spacing;
  }
  // Five letters have four gaps, so at height 50 the spacing is 12 and 48 is added here; x also
  // counts a gap after the last letter.
  layout.width += layout.spacing * static_cast<float>(kWordmarkText.size() - 1);
  return layout;
}

}  // namespace vandu::ui
