#include "ui/logo_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vandu::ui {
namespace {

const LogoPiece& light_piece() {
  return logo_pieces()[0];
}
const LogoPiece& accent_piece() {
  return logo_pieces()[1];
}

double distance(LogoPoint a, LogoPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(LogoGeometryTest, PiecesHaveTheirColoursAndPointCounts) {
  EXPECT_EQ(light_piece().colour, (Rgb{238, 240, 244}));
  EXPECT_EQ(piece_outline(light_piece()).size(), 37u);
  EXPECT_EQ(accent_piece().colour, (Rgb{232, 144, 124}));
  EXPECT_EQ(piece_outline(accent_piece()).size(), 19u);
}

TEST(LogoGeometryTest, LightCornersAreArcsOfRadiusTwelveAndTheTipsOfOneAndAHalf) {
  const auto& arcs = light_piece().arcs;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    const double radius = (i >= 1 && i <= 3) ? 12 : 1.5;
    for (const LogoPoint& point : arc_points(arcs[i])) {
      EXPECT_NEAR(distance(point, arcs[i].centre), radius, 1e-9) << "arc " << i + 1;
    }
  }
  // The bottom-left corner runs from straight below its centre to straight left of it.
  const auto corner = arc_points(arcs[2]);
  EXPECT_NEAR(corner.front().x, 20, 1e-9);
  EXPECT_NEAR(corner.front().y, 56, 1e-9);
  EXPECT_NEAR(corner.back().x, 8, 1e-9);
  EXPECT_NEAR(corner.back().y, 44, 1e-9);
}

TEST(LogoGeometryTest, AnEndBelowTheStartGoesOnThroughThreeHundredAndSixty) {
  // 180 to -93.2973 is the top-left corner, 180 to 266.7027, not a turn back through 0.
  const auto points = arc_points(light_piece().arcs[3]);
  ASSERT_EQ(points.size(), 9u);
  EXPECT_NEAR(points[4].x, 20 + 12 * std::cos((180 + 266.7027) / 2 * M_PI / 180), 1e-9);
  EXPECT_NEAR(points[4].y, 24 + 12 * std::sin((180 + 266.7027) / 2 * M_PI / 180), 1e-9);
  EXPECT_LT(points.back().y, 13);  // at the top, not back at the right
  EXPECT_NEAR(points.back().x, 20 + 12 * std::cos(266.7027 * M_PI / 180), 1e-9);
}

TEST(LogoGeometryTest, TheFigureSpansEightToFiftySix) {
  double min_x = 64, min_y = 64, max_x = 0, max_y = 0;
  for (const LogoPiece& piece : logo_pieces()) {
    for (const LogoPoint& p : piece_outline(piece)) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
  }
  EXPECT_NEAR(min_x, 8, 1e-3);
  EXPECT_NEAR(min_y, 8, 1e-3);
  EXPECT_NEAR(max_x, 56, 1e-3);
  EXPECT_NEAR(max_y, 56, 1e-3);
}

// The toolkit fills a polygon with anti-aliased edges only when it is convex and runs clockwise
// on the screen (y downwards). Where an arc meets the next the design's rounding leaves a turn
// of a few millionths either way.
TEST(LogoGeometryTest, OutlinesAreConvexAndClockwise) {
  for (const LogoPiece& piece : logo_pieces()) {
    const auto outline = piece_outline(piece);
    double turned = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
      const LogoPoint a = outline[i];
      const LogoPoint b = outline[(i + 1) % outline.size()];
      const LogoPoint c = outline[(i + 2) % outline.size()];
      const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
      EXPECT_GE(cross, -1e-4) << "at point " << i;
      turned += std::atan2(cross, (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y));
    }
    EXPECT_NEAR(turned, 2 * M_PI, 1e-3);  // once round, not twice
  }
}

TEST(LogoGeometryTest, PlacingMapsTheFigureOntoTheSquare) {
  struct Case {
    double size;
    LogoPoint origin;
    LogoPoint design;
    LogoPoint placed;
  };
  const Case cases[] = {
      {48, {0, 0}, {8, 8}, {0, 0}},  // at 48 the grid maps one to one, shifted by 8
      {48, {0, 0}, {50.4826, 44.6039}, {42.4826, 36.6039}},
      {48, {10, 20}, {56, 56}, {58, 68}},
      {28, {24, 32}, {8, 8}, {24, 32}},
      {28, {24, 32}, {56, 56}, {52, 60}},
      {22, {0, 0}, {32, 32}, {11, 11}},
  };
  for (const Case& c : cases) {
    const LogoPoint placed = place_logo_point(c.design, c.origin, c.size);
    EXPECT_NEAR(placed.x, c.placed.x, 1e-9) << c.size;
    EXPECT_NEAR(placed.y, c.placed.y, 1e-9) << c.size;
  }
}

}  // namespace
}  // namespace vandu::ui
