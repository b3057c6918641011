/*
 * Checks the wordmark layout against made-up letter sizes, so the expected positions follow from
 * plain arithmetic and no font is needed.
 */
#include "ui/wordmark_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vandu::ui {
namespace {

TEST(WordmarkLayoutTest, LettersAdvanceByTheirWidthPlusASpacingOfAQuarterOfTheHeight) {
  const std::map<std::string, LetterSize> sizes{
      {"V", {10, 20}}, {"A", {11, 21}}, {"N", {12, 19}}, {"D", {13, 20}}, {"U", {14, 20}}};
  std::string asked;
  const WordmarkLayout layout = layout_wordmark(21, [&](std::string_view letter) {
    asked += letter;
    return sizes.at(std::string(letter));
  });
  EXPECT_EQ(asked, "VANDU");
  // The factor is 0.24: 21 * 0.24 = 5.04. The widths add up to 60, with four gaps between the
  // letters and none after the last.
  EXPECT_FLOAT_EQ(layout.spacing, 5.04f);
  EXPECT_FLOAT_EQ(layout.width, 60 + 4 * 5.04f);
  EXPECT_FLOAT_EQ(layout.height, 21);  // the tallest letter
  // Running sums of width and gap: 10 + 5.04 = 15.04, then + 11 + 5.04 = 31.08, and so on.
  const float expected_x[] = {0, 15.04f, 31.08f, 48.12f, 66.16f};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(layout.letter_x[i], expected_x[i], 1e-4) << i;
    EXPECT_EQ(layout.letters[i], std::string(1, "VANDU"[i]));
  }
}

TEST(WordmarkLayoutTest, ALetterWithoutGlyphsStillTakesItsSpacing) {
  const WordmarkLayout layout = layout_wordmark(16, [](std::string_view letter) {
    return letter == "N" ? LetterSize{0, 0} : LetterSize{10, 16};
  });
  EXPECT_FLOAT_EQ(layout.spacing, 3.84f);
  // The gap after the empty N still counts, so D starts at 20 + 3 * 3.84 = 31.52.
  EXPECT_NEAR(layout.letter_x[3], 10 + 3.84f + 10 + 3.84f + 0 + 3.84f, 1e-4);
  EXPECT_NEAR(layout.width, 40 + 4 * 3.84f, 1e-4);
}

}  // namespace
}  // namespace vandu::ui
