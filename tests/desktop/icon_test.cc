#include "desktop/icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "core/crypto/hash.h"
#include "platform/internal_error.h"

namespace vandu {
namespace {

using Rgba = std::array<int, 4>;

Rgba pixel(const IconPixels& pixels, int col, int row) {
  const std::size_t at = static_cast<std::size_t>(row * kIconSize + col) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

TEST(IconTest, NamedPixels) {
  const IconPixels icon = render_tray_icon();
  const Rgba clear{0, 0, 0, 0};
  const Rgba background{22, 25, 31, 255};
  EXPECT_EQ(pixel(icon, 0, 0), clear);
  EXPECT_EQ(pixel(icon, 63, 0), clear);
  EXPECT_EQ(pixel(icon, 0, 63), clear);
  EXPECT_EQ(pixel(icon, 63, 63), clear);
  EXPECT_EQ(pixel(icon, 32, 0), background);
  EXPECT_EQ(pixel(icon, 16, 44), (Rgba{238, 240, 244, 255}));
  EXPECT_EQ(pixel(icon, 44, 16), (Rgba{232, 144, 124, 255}));
  EXPECT_EQ(pixel(icon, 40, 29), background);
}

TEST(IconTest, BytesAreFixed) {
  const IconPixels icon = render_tray_icon();
  ASSERT_EQ(icon.size(), 16384u);
  EXPECT_EQ(to_hex(sha256(icon)),
            "b528f13d5aeff9ccc7812e89142ac3b2b5c3adfb432020bf17aa0f339d50b7fe");
  EXPECT_EQ(render_tray_icon(), icon);
}

// A pixel on the outer arc has the alpha of its counted samples (n of 16, n x 255 / 16 rounded)
// and the full colour of what was counted: the arc crosses only the dark background.
TEST(IconTest, ArcPixelsHavePartialAlphaAndFullColour) {
  std::set<int> alphas;
  for (int n = 1; n <= 16; ++n) {
    alphas.insert(static_cast<int>(std::round(n * 0.0625f * 255)));
  }
  EXPECT_TRUE(alphas.contains(128));
  EXPECT_TRUE(alphas.contains(16));
  const IconPixels icon = render_tray_icon();
  int partial = 0;
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      const Rgba p = pixel(icon, col, row);
      if (p[3] == 0) {
        EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));
      } else if (p[3] < 255) {
        ++partial;
        EXPECT_TRUE(alphas.contains(p[3])) << col << "," << row;
        EXPECT_EQ(p, (Rgba{22, 25, 31, p[3]})) << col << "," << row;
      }
    }
  }
  EXPECT_GT(partial, 0);
}

TEST(IconTest, RoundedRectEdgesCountAsInside) {
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {
      {0, 32, true},   // on the left edge, away from the corners
      {64, 32, true},  // on the right edge
      {32, 0, true},   // on the top edge
      {-0.01f, 32, false}, {32, 64.01f, false},
      {0, 0, false},        // the corner itself lies outside the arc
      {14, 0, true},        // where the arc meets the top edge
      {4.2f, 4.2f, true},   // just inside the arc (centre (14, 14), radius 14)
      {4.1f, 4.1f, false},  // just outside it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_rounded_rect(c.x, c.y, 0, 0, 64, 64, 14), c.inside) << c.x << "," << c.y;
  }
}

TEST(IconTest, RectangleNarrowerThanItsCornersIsAFault) {
  EXPECT_THROW(in_rounded_rect(5, 5, 0, 0, 10, 10, 6), platform::InternalError);
  EXPECT_THROW(in_rounded_rect(5, 5, 0, 0, 10, 10, std::nanf("")), platform::InternalError);
}

TEST(IconTest, NotchIsTheTipBeyondTheSoftenedCorner) {
  const CutRecord coral1{{28, 8}, {31.6213f, 9.5f}, {31.6213f, 8}, {30.5607f, 10.5607f}};
  EXPECT_TRUE(in_notch({28.5f, 8.2f}, coral1));    // at the tip, R's side, far from C
  EXPECT_FALSE(in_notch({31.6f, 9.4f}, coral1));   // within 1.5 of C
  EXPECT_FALSE(in_notch({33.0f, 11.0f}, coral1));  // the other side of the trimming line
}

}  // namespace
}  // namespace vandu
