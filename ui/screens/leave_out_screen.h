// The screen of the files to leave out: the rules of .vanduignore, presets and a tester.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_leave_out_screen(App& app);

// The row under the page's scroll area: "Save" and "Cancel".
void draw_leave_out_actions(App& app);

}  // namespace vandu::ui
