// The measures of the left panel beside the page: its width, margins and the row with the logo
// and the wordmark at its top, for the welcome panel and for the tabs panel.
#pragma once

#include "ui/screen.h"

namespace vandu::ui {

struct PanelLayout {
  float width = 0;
  float margin_x = 0;
  float margin_y = 0;
  float logo_indent = 0;  // before the logo
  float logo_size = 0;
  float logo_gap = 0;  // between the logo and the wordmark
  float wordmark_height = 0;
};

constexpr PanelLayout panel_layout(LeftPanel panel) {
  if (panel == LeftPanel::Welcome) {
    return {.width = 240,
            .margin_x = 24,
            .margin_y = 32,
            .logo_indent = 0,
            .logo_size = 28,
            .logo_gap = 4,
            .wordmark_height = 21};
  }
  return {.width = 188,
          .margin_x = 12,
          .margin_y = 22,
          .logo_indent = 8,
          .logo_size = 22,
          .logo_gap = 2,
          .wordmark_height = 16};
}

// The page's inner margins, the same on every screen.
inline constexpr float kPageMarginX = 28;
inline constexpr float kPageMarginY = 26;

}  // namespace vandu::ui
