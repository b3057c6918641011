// The window's colours: one dark palette, opaque red-green-blue triples named by the role they
// play on the screens. Kept free of the toolkit so that tests and geometry can name them too.
#pragma once

#include <cstdint>

namespace vandu::ui {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend constexpr bool operator==(Rgb, Rgb) = default;
};

inline constexpr Rgb kPageBackground{18, 18, 23};   // central page, panel fill
inline constexpr Rgb kCard{23, 23, 30};             // left panel and cards
inline constexpr Rgb kSurface{26, 26, 33};          // window fill, non-interactive widgets
inline constexpr Rgb kField{32, 32, 40};            // text fields and idle widgets
inline constexpr Rgb kSelected{38, 38, 47};         // selected tab, ticked box, selection
inline constexpr Rgb kHovered{40, 40, 50};          // hovered widgets and tabs
inline constexpr Rgb kBorder{42, 42, 52};           // window and card borders
inline constexpr Rgb kPressed{48, 48, 60};          // pressed widgets
inline constexpr Rgb kIdleOutline{64, 64, 76};      // outline of idle widgets
inline constexpr Rgb kHoverOutline{84, 84, 98};     // outline of hovered widgets
inline constexpr Rgb kBoxOutline{88, 88, 104};      // outline of an idle check box
inline constexpr Rgb kPressedOutline{96, 96, 112};  // outline of pressed widgets
inline constexpr Rgb kOpenOutline{60, 60, 60};      // outline of open menus and combo boxes
inline constexpr Rgb kMutedText{146, 146, 160};     // hints, captions, secondary text
inline constexpr Rgb kText{218, 219, 226};          // ordinary text
inline constexpr Rgb kBrightText{242, 243, 247};    // selected and hovered text
inline constexpr Rgb kAccent{238, 157, 138};        // links, focus rings, check marks
inline constexpr Rgb kStrongAccent{232, 144, 124};  // primary buttons, progress, logo
inline constexpr Rgb kOnAccentText{26, 11, 7};      // text on primary buttons
inline constexpr Rgb kAmber{230, 170, 80};          // warnings
inline constexpr Rgb kRed{235, 110, 110};           // errors
inline constexpr Rgb kLogoLight{238, 240, 244};     // the logo's light piece and the wordmark

}  // namespace vandu::ui
