// The drawing of one frame of the window: the left panel with the logo and the wordmark, and the
// central page headed by the current screen's title, with the error line under the page. Each
// screen's content goes into the page between its title and the error line.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

void draw_frame(App& app);

}  // namespace vandu::ui
