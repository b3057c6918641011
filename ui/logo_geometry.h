// The logo's figure as numbers: two pieces, a light one and an accent one, each a rounded
// corner cut along a diagonal, given as outlines of arcs on the icon's 64-unit design grid
// (x to the right, y downwards, angles in degrees from +x towards +y). The figure spans 8 to 56
// on both axes. Drawing maps these points into a square of any size.
#pragma once

#include <span>
#include <vector>

#include "ui/palette.h"

namespace vandu::ui {

struct LogoPoint {
  double x = 0;
  double y = 0;
};

// An arc contributes n + 1 points from `start` to `end`; an end below the start goes round
// through 360 degrees.
struct LogoArc {
  LogoPoint centre;
  double radius = 0;
  double start = 0;
  double end = 0;
  int n = 0;
};

struct LogoPiece {
  Rgb colour;
  std::span<const LogoArc> arcs;
};

// The pieces in painting order: the light piece, then the accent piece.
std::span<const LogoPiece> logo_pieces();

std::vector<LogoPoint> arc_points(const LogoArc& arc);
// The closed outline of a piece: the points of its arcs in order.
std::vector<LogoPoint> piece_outline(const LogoPiece& piece);

// A design point placed in the s × s square whose top-left corner is `origin`.
LogoPoint place_logo_point(LogoPoint design, LogoPoint origin, double size);

}  // namespace vandu::ui
