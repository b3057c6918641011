// How a widget looks in each of its states: fill, outline and text colour. The toolkit keeps one
// outline colour and one text colour for all states, so the theme's widget kit draws these
// itself.
#pragma once

#include <cstdint>

#include "ui/palette.h"
#include "ui/text_styles.h"

namespace vandu::ui {

enum class WidgetState : std::uint8_t {
  NonInteractive,
  Idle,
  Hovered,
  Pressed,
  Open,  // menus and combo boxes while their list is open
};

struct WidgetVisuals {
  Rgb fill;
  Rgb outline;
  float outline_width = 1;
  Rgb text;                // text and icon strokes
  float stroke_width = 1;  // width of icon strokes
  float rounding = kWidgetRounding;
};

constexpr WidgetVisuals widget_visuals(WidgetState state) {
  switch (state) {
    case WidgetState::NonInteractive:
      return {kSurface, kBorder, 1, kText, 1};
    case WidgetState::Idle:
      return {kField, kIdleOutline, 1, kText, 1};
    case WidgetState::Hovered:
      return {kHovered, kHoverOutline, 1, kBrightText, 1.5f};
    case WidgetState::Pressed:
      return {kPressed, kPressedOutline, 1, kBrightText, 2};
    case WidgetState::Open:
      return {kSelected, kOpenOutline, 1, kBrightText, 1};
  }
  return {};
}

constexpr WidgetState widget_state(bool hovered, bool held) {
  if (held) {
    return WidgetState::Pressed;
  }
  return hovered ? WidgetState::Hovered : WidgetState::Idle;
}

}  // namespace vandu::ui
