// The status screen: what syncing is doing, progress, storage and recent activity.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_status_screen(App& app);

}  // namespace vandu::ui
