// The logo and the wordmark as items of the current layout, painted from vector shapes and text
// at run time at any size.
#pragma once

#include "ui/wordmark_layout.h"

namespace vandu::ui {

// An s × s item holding the two pieces of the logo.
void draw_logo(float size);

// The wordmark's box at height h in the display family, letters in the logo's light colour.
void draw_wordmark(float height);

// The wordmark's layout with the bound fonts, as draw_wordmark lays it out.
WordmarkLayout measure_wordmark(float height);

}  // namespace vandu::ui
