/*
 * Draws the icon by sampling points and averaging their colours, with no state kept between calls.
 * render_tray_icon drops the samples outside the outer rounded square and asks sample_colour about
 * the others. That function maps a point back to the unscaled drawing, finds the shape it falls in
 * with in_rounded_rect and a diagonal test, and gives the background colour where in_notch says a
 * tip is trimmed.
 */
#include "desktop/icon.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/internal_error.h"

namespace vandu {
namespace {

struct Colour {
  float red;
  float green;
  float blue;
};

constexpr Colour kBackground{22, 25, 31};
constexpr Colour kLight{238, 240, 244};
constexpr Colour kCoral{232, 144, 124};

// The drawing is shrunk about the centre: x = 8 in the drawing lands at (8 - 32) * 0.72 + 32 =
// 14.72 in the icon.
constexpr float kGlyphScale = 0.72f;
constexpr float kCentre = 32;

constexpr CutRecord kLight1{
    {20, 12}, {19.3961f, 13.5174f}, {19.3098f, 12.0199f}, {20.4567f, 12.4567f}};
constexpr CutRecord kLight2{
    {52, 44}, {50.4826f, 44.6039f}, {51.5433f, 43.5433f}, {51.9801f, 44.6902f}};
constexpr CutRecord kCoral1{{28, 8}, {31.6213f, 9.5f}, {31.6213f, 8}, {30.5607f, 10.5607f}};
constexpr CutRecord kCoral2{{56, 36}, {54.5f, 32.3787f}, {56, 32.3787f}, {53.4393f, 33.4393f}};

// `value` limited to [low, high]; a range that is empty (or NaN) is a fault in the caller.
float clamp_checked(float value, float low, float high) {
  // Written as a negated <= because comparisons with NaN are false, so a NaN bound is caught too.
  if (!(low <= high)) {
    throw platform::InternalError(
        fmt::format("min > max, or either was NaN. min = {}, max = {}", low, high));
  }
  return value < low ? low : (value > high ? high : value);
}

// The scaling is undone first, so all shapes below are in drawing units. The two diagonal tests
// cannot both hold, and the strip between them stays background: at (40, 26) y is below 40 - 8 =
// 32 but above 40 - 20 = 20.
Colour sample_colour(float x, float y) {
  const float gx = (x - kCentre) / kGlyphScale + kCentre;
  const float gy = (y - kCentre) / kGlyphScale + kCentre;
  const IconPoint g{gx, gy};
  if (gy >= gx - 8 && in_rounded_rect(gx, gy, 8, 12, 52, 56, 12)) {
    return in_notch(g, kLight1) || in_notch(g, kLight2) ? kBackground : kLight;
  }
  if (gy <= gx - 20 && in_rounded_rect(gx, gy, 12, 8, 56, 52, 12)) {
    return in_notch(g, kCoral1) || in_notch(g, kCoral2) ? kBackground : kCoral;
  }
  return kBackground;
}

// The value is limited before the cast, because converting a float outside the byte's range is
// undefined.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(clamp_checked(std::round(value), 0, 255));
}

}  // namespace

bool in_rounded_rect(float x, float y, float left, float top, float right, float bottom,
                     float radius) {
  if (y > bottom || y < top || x < left || x > right) {
    return false;
  }
  // (cx, cy) is the nearest point of the rectangle shrunk by the radius, so only corners are
  // rounded. A rectangle narrower than twice the radius makes clamp_checked throw.
  const float cx = clamp_checked(x, left + radius, right - radius);
  const float cy = clamp_checked(y, top + radius, bottom - radius);
  const float dx = x - cx;
  const float dy = y - cy;
  return radius * radius >= dx * dx + dy * dy;
}

bool in_notch(IconPoint p, const CutRecord& cut) {
  const auto side = [&](IconPoint q) {
    return (q.y - cut.a.y) * (cut.b.x - cut.a.x) - (q.x - cut.a.x) * (cut.b.y - cut.a.y);
  };
  const float dx = p.x - cut.c.x;
  const float dy = p.y - cut.c.y;
  // Squares are compared to save a root: 2.25 is 1.5 * 1.5.
  return side(cut.r) * side(p) > 0 && dx * dx + dy * dy > 2.25f;
}

IconPixels render_tray_icon() {
  IconPixels pixels{};
  std::size_t at = 0;
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      float red = 0;
      float green = 0;
      float blue = 0;
      int counted = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const float x = static_cast<float>(col) + (static_cast<float>(i) + 0.5f) * 0.25f;
          const float y = static_cast<float>(row) + (static_cast<float>(j) + 0.5f) * 0.25f;
          if (!in_rounded_rect(x, y, 0, 0, kIconSize, kIconSize, 14)) {
            continue;
          }
          const Colour colour = sample_colour(x, y);
          red += colour.red;
          green += colour.green;
          blue += colour.blue;
          ++counted;
        }
      }
      // Colours are divided by the samples counted, not by 16, so edge pixels keep their full
      // colour and only alpha drops: 8 samples give 8 / 16 * 255 = 127.5, rounded to 128. A pixel
      // with none stays all zero.
      if (counted > 0) {
        const float n = static_cast<float>(counted);
        pixels[at] = to_byte(red / n);
        pixels[at + 1] = to_byte(green / n);
        pixels[at + 2] = to_byte(blue / n);
        pixels[at + 3] = to_byte(n * 0.0625f * 255);
      }
      at += 4;
    }
  }
  return pixels;
}

}  // namespace vandu
