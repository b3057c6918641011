// The window's type and spacing: the font families, the five text styles, and the spacing that
// differs from the toolkit's defaults. Sizes are in points.
#pragma once

#include <cstdint>

namespace vandu::ui {

enum class FontFamily : std::uint8_t {
  Proportional,  // the regular text face, then the fallback face
  Medium,        // the medium weight of the text face, then the proportional family
  Display,       // the display face of the wordmark, then the proportional family
  Monospace,     // a fixed-width face, then the fallback face
};

struct TextStyle {
  float size = 14;
  FontFamily family = FontFamily::Proportional;
};

inline constexpr TextStyle kHeading{22, FontFamily::Medium};
inline constexpr TextStyle kBody{14, FontFamily::Proportional};
inline constexpr TextStyle kButtonText{14, FontFamily::Proportional};
inline constexpr TextStyle kSmall{12, FontFamily::Proportional};
inline constexpr TextStyle kMonospace{13, FontFamily::Monospace};

struct Spacing {
  float x = 0;
  float y = 0;
};

inline constexpr Spacing kItemSpacing{8, 6};
inline constexpr Spacing kButtonPadding{14, 7};
// The least height of an interactive widget.
inline constexpr float kInteractHeight = 30;
// Corner radius of widgets in every state.
inline constexpr float kWidgetRounding = 6;

}  // namespace vandu::ui
