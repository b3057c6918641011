// The service-down page: why, "Retry" and the log.
#include "ui/screens/service_down_screen.h"

#include <imgui.h>

#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/spacing.h"

namespace vandu::ui {

// Draws a hint and two buttons on one row, each handing its click straight to app; the screen
// keeps no state of its own and reads app.busy() only to choose the first button's caption.
void draw_service_down_screen(App& app) {
  kit::hint_label(
      "Couldn't start the Vandu background service, which does the syncing. Try again; if it "
      "keeps failing, the log file may say why.");
  kit::space(16);
  if (kit::primary_button(app.busy() ? "Starting..." : "Retry", 140)) {
    app.retry_service();
  }
  ImGui::SameLine();
  if (kit::secondary_button("Open log", 120)) {
    app.open_log();
  }
}

}  // namespace vandu::ui
