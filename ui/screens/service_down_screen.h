// The screen shown while the background service does not answer.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_service_down_screen(App& app);

}  // namespace vandu::ui
