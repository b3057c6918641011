// The two-step screen: the code from the authenticator app.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_two_step_screen(App& app);

}  // namespace vandu::ui
