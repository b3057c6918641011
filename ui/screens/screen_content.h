// The content of the current screen, drawn into the page between its title and the error line.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

void draw_screen_content(App& app);

// Whether the screen has a row of its own under the page's scroll area, which stays in sight
// however far the content scrolls; and that row.
bool has_screen_footer(Screen screen);
void draw_screen_footer(App& app);

}  // namespace vandu::ui
