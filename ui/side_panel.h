// The left panel beside the page. On the signed-out screens it welcomes: the logo and wordmark,
// what the product promises, and the program's version at the bottom. On the signed-in screens
// it holds the logo and wordmark, the tabs between those screens, the version at the bottom and,
// above it, a notice when the background service is of another version than the window.
#pragma once

#include "ui/app.h"
#include "ui/panel_layout.h"

namespace vandu::ui {

// Draws the panel's content into the current region, whose inner margins are the panel's.
void draw_welcome_panel(const PanelLayout& layout);
void draw_tabs_panel(App& app, const PanelLayout& layout);

// The logo and the wordmark side by side, centred on one line.
void draw_logo_row(const PanelLayout& layout);

}  // namespace vandu::ui
