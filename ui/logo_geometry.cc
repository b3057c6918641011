// The two pieces of the logo and the arithmetic that turns their arcs into points.
#include "ui/logo_geometry.h"

#include <array>
#include <cmath>
#include <numbers>

namespace vandu::ui {

namespace {

// Arcs follow one another clockwise on the screen, each starting at about the angle where the
// previous one ended. The straight edges are not listed: they arise between one arc's last point
// and the next one's first.
constexpr std::array kLightArcs{
    LogoArc{{50.4826, 44.6039}, 1.5, -44.9973, 3.2983, 4},
    LogoArc{{40, 44}, 12, 3.2973, 90, 8},
    LogoArc{{20, 44}, 12, 90, 180, 8},
    LogoArc{{20, 24}, 12, 180, -93.2973, 8},
    LogoArc{{19.3961, 13.5174}, 1.5, -93.2983, -45.0027, 4},
};

constexpr std::array kAccentArcs{
    LogoArc{{44, 20}, 12, 270, 360, 8},
    LogoArc{{54.5, 32.3787}, 1.5, 0, 135.0027, 4},
    LogoArc{{31.6213, 9.5}, 1.5, 134.9973, -90, 4},
};

constexpr std::array kPieces{
    LogoPiece{kLogoLight, kLightArcs},
    LogoPiece{kStrongAccent, kAccentArcs},
};

// The design grid's figure starts at 8 and is 48 units wide.
constexpr double kFigureStart = 8;
constexpr double kFigureSize = 48;

}  // namespace

std::span<const LogoPiece> logo_pieces() {
  return kPieces;
}

std::vector<LogoPoint> arc_points(const LogoArc& arc) {
  // The light piece's arc from 180 to -93.2973 thus ends at 266.7027 and sweeps 86.7027 degrees
  // forwards instead of running backwards.
  const double end = arc.end < arc.start ? arc.end + 360 : arc.end;
  std::vector<LogoPoint> points;
  points.reserve(static_cast<std::size_t>(arc.n) + 1);
  for (int i = 0; i <= arc.n; ++i) {
    // Both ends are included, so n must be at least 1: from 270 to 360 with n of 8 gives nine
    // points 11.25 degrees apart.
    const double degrees = arc.start + i * (end - arc.start) / arc.n;
    const double radians = degrees * std::numbers::pi / 180;
    points.push_back({arc.centre.x + arc.radius * std::cos(radians),
                      arc.centre.y + arc.radius * std::sin(radians)});
  }
  return points;
}

// The first point is not repeated at the end; whoever draws the outline closes it.
std::vector<LogoPoint> piece_outline(const LogoPiece& piece) {
  std::vector<LogoPoint> outline;
  for (const LogoArc& arc : piece.arcs) {
    const std::vector<LogoPoint> points = arc_points(arc);
    outline.insert(outline.end(), points.begin(), points.end());
  }
  return outline;
}

// For a size of 24, design coordinates 8, 32 and 56 land 0, 12 and 24 from the origin.
LogoPoint place_logo_point(LogoPoint design, LogoPoint origin, double size) {
  return {origin.x + (design.x - kFigureStart) * size / kFigureSize,
          origin.y + (design.y - kFigureStart) * size / kFigureSize};
}

}  // namespace vandu::ui
