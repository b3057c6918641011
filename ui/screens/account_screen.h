// The account screen: the account, start at sign-in, the log and signing out.
#pragma once

#include "ui/app.h"

namespace vandu::ui {

// Draws the screen's content under the page title; what it sends goes through `app`.
void draw_account_screen(App& app);

}  // namespace vandu::ui
