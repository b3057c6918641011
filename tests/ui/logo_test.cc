// The logo and the wordmark as the toolkit draws them.
#include "ui/logo.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "tests/ui/toolkit_fixture.h"
#include "ui/fonts.h"

namespace vandu::ui {
namespace {

// Starts inside out, so the first vertex added sets all four sides and a box that got none still
// reports empty. A single point is not empty, since its minimum equals its maximum.
struct Bounds {
  float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
  bool empty() const { return min_x > max_x; }
};

// The box of the opaque vertices of one colour (the anti-aliased fringe is transparent).
Bounds opaque_bounds(Rgb colour) {
  Bounds bounds;
  const ImU32 wanted = IM_COL32(colour.r, colour.g, colour.b, 255);
  // The draw data is that of the last rendered frame, so this has to be called after a frame has
  // ended and before the next begins.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
      if (vertex.col == wanted) {
        bounds.min_x = std::min(bounds.min_x, vertex.pos.x);
        bounds.min_y = std::min(bounds.min_y, vertex.pos.y);
        bounds.max_x = std::max(bounds.max_x, vertex.pos.x);
        bounds.max_y = std::max(bounds.max_y, vertex.pos.y);
      }
    }
  }
  return bounds;
}

using LogoTest = testing::ToolkitTest;

TEST_F(LogoTest, TheLogoFillsItsSquareWithTheLightPieceBelowTheAccentOne) {
  ImVec2 origin;
  ImVec2 size;
  // The cursor position is read before drawing because the logo's item moves it on. The size is
  // that of the last item, so the logo has to submit one item covering its whole square.
  frame([&] {
    origin = ImGui::GetCursorScreenPos();
    draw_logo(48);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, 48);
  EXPECT_EQ(size.y, 48);
  // At 48 the design grid maps one to one, shifted by 8; the fill's solid part lies half a
  // point inside the outline.
  const Bounds light = opaque_bounds(kLogoLight);
  ASSERT_FALSE(light.empty());
  // The tolerance is the half point by which the solid part is inset, plus 0.1 of slack.
  EXPECT_NEAR(light.min_x, origin.x + 0, 0.6);
  EXPECT_NEAR(light.max_y, origin.y + 48, 0.6);
  // The right edge is expected at 51.9801 - 8 = 43.9801 and the top, below, at 12.0222 - 8 =
  // 4.0222, so the light piece stops short of the square on those two sides. The accent piece
  // reaches them instead.
  EXPECT_NEAR(light.max_x, origin.x + 51.9801 - 8, 0.6);
  EXPECT_NEAR(light.min_y, origin.y + 12.0222 - 8, 0.6);
  const Bounds accent = opaque_bounds(kStrongAccent);
  ASSERT_FALSE(accent.empty());
  EXPECT_NEAR(accent.max_x, origin.x + 48, 0.6);
  EXPECT_NEAR(accent.min_y, origin.y + 0, 0.6);
  EXPECT_NEAR(accent.min_x, origin.x + 30.5607 - 8, 0.6);
  EXPECT_NEAR(accent.max_y, origin.y + 33.4393 - 8, 0.6);
}

TEST_F(LogoTest, TheWordmarkBoxIsItsLettersAndFourSpacings) {
  for (const float height : {21.0f, 16.0f}) {
    ImVec2 size;
    frame([&] {
      draw_wordmark(height);
      size = ImGui::GetItemRectSize();
    });
    const ImFont* font = bound_fonts().get(FontFamily::Display, height);
    float letters = 0;
    for (const char* letter : {"V", "A", "N", "D", "U"}) {
      // Letters are measured one at a time, with no width limit and no wrapping, so the sum holds
      // their bare advances without any spacing.
      letters += font->CalcTextSizeA(height, FLT_MAX, 0, letter).x;
    }
    // Five letters have four gaps and none follows the last. At height 21 the gaps add 4 * 0.24 *
    // 21 = 20.16, at 16 they add 15.36.
    EXPECT_NEAR(size.x, letters + 4 * 0.24f * height, 0.01) << height;
    EXPECT_NEAR(size.y, height, 0.01);
    EXPECT_TRUE(drew_colour(kLogoLight));
    // Measuring takes place outside a frame and has to agree with the box that drawing produced.
    const WordmarkLayout layout = measure_wordmark(height);
    EXPECT_NEAR(layout.width, size.x, 0.01);
  }
}

}  // namespace
}  // namespace vandu::ui
