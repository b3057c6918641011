// The toolkit's own look set to the window's theme: its dark style with the palette's colours,
// wider spacing and rounder widgets. What the toolkit cannot express (outlines and text colours
// per state) the widget kit draws.
#pragma once

struct ImGuiStyle;

namespace vandu::ui {

void apply_theme_style(ImGuiStyle& style);

}  // namespace vandu::ui
