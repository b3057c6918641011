// The content of the current screen, drawn into the page between its title and the error line.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

void draw_screen_content(App& app);

}  // namespace vandu::ui
