// The dispatch from the current screen to its drawing.
#include "ui/screens/screen_content.h"

#include "ui/screens/account_screen.h"
#include "ui/screens/folders_screen.h"
#include "ui/screens/leave_out_screen.h"
#include "ui/screens/service_down_screen.h"
#include "ui/screens/sign_in_screen.h"
#include "ui/screens/status_screen.h"
#include "ui/screens/two_step_screen.h"

namespace vandu::ui {

// Picks the drawing function for App's current screen and runs it once per call. The screen is
// read once, at the switch, so a click that changes it while drawing takes effect on the next
// call. The footer is drawn apart from the content, and a screen without one draws nothing there.
void draw_screen_content(App& app) {
  switch (app.screen()) {
    case Screen::SignIn:
      draw_sign_in_screen(app);
      return;
    case Screen::TwoStep:
      draw_two_step_screen(app);
      return;
    case Screen::Folders:
      draw_folders_screen(app);
      return;
    case Screen::Status:
      draw_status_screen(app);
      return;
    case Screen::LeaveOut:
      draw_leave_out_screen(app);
      return;
    case Screen::Account:
      draw_account_screen(app);
      return;
    case Screen::ServiceDown:
      draw_service_down_screen(app);
      return;
  }
}

bool has_screen_footer(Screen screen) {
  return screen == Screen::LeaveOut;
}

// The leave-out screen's "Save" / "Cancel" row, beneath its scroll area.
void draw_screen_footer(App& app) {
  // Must name the same screens as has_screen_footer.
  if (app.screen() == Screen::LeaveOut) {
    draw_leave_out_actions(app);
  }
}

}  // namespace vandu::ui
