// The folder screen: the local folder, its mode and the remote folders to leave out.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_folders_screen(App& app);

}  // namespace vandu::ui
