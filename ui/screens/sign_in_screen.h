// The sign-in screen: e-mail, password and the sign-in button.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_sign_in_screen(App& app);

}  // namespace vandu::ui
