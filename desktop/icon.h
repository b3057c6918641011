// The logo of the tray and of the window, drawn in code: a dark rounded square carrying a light
// and a coral rounded square, each cut along a diagonal with the cut's corners softened,
// rasterised into 64 x 64 straight-alpha RGBA pixels with 4 x 4 samples per pixel. Both
// programs call render_tray_icon, so their icons are the same bytes.
#pragma once

#include <array>
#include <cstdint>

namespace vandu {

inline constexpr int kIconSize = 64;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;

struct IconPoint {
  float x = 0;
  float y = 0;
};

// One softened corner of a cut: R is where the cut meets a straight edge, C the centre of the
// rounded corner, A and B two points on the line that trims the tip.
struct CutRecord {
  IconPoint r;
  IconPoint c;
  IconPoint a;
  IconPoint b;
};

// 64 rows of 64 pixels, top row first, each red, green, blue, alpha.
using IconPixels = std::array<std::uint8_t, kIconBytes>;

IconPixels render_tray_icon();

// Whether (x, y) lies in the rounded rectangle; its edges count as inside. The rectangle must be
// at least twice the radius wide and high.
bool in_rounded_rect(float x, float y, float left, float top, float right, float bottom,
                     float radius);

// Whether `p` lies strictly on R's side of the line through A and B and more than 1.5 from C:
// the tip that the record trims away.
bool in_notch(IconPoint p, const CutRecord& cut);

}  // namespace vandu
