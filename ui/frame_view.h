// The drawing of one frame of the window: the left panel with the logo and the wordmark, and the
// central page headed by the current screen's title. Each screen's content goes into the page
// below its title.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

void draw_frame(const App& app);

}  // namespace vandu::ui
