// The account page: the account card, start at sign-in, signing out, the versions and the log.
#include "ui/screens/account_screen.h"

#include <fmt/format.h>
#include <imgui.h>

#include "ui/account_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/tick_box.h"

namespace vandu::ui {

namespace {

// Draws the account page anew on each call from App's status, which account_view turns into a view
// with optional parts; a part that is missing leaves no gap. The page keeps no state of its own.
// Clicks become calls on App, and their effect shows once a later frame reads changed values.
constexpr TextStyle kEmail{15, FontFamily::Medium};
constexpr TextStyle kPlan{13, FontFamily::Proportional};
constexpr TextStyle kVersion{12.5f, FontFamily::Proportional};

void draw_account_card(App& app, const AccountView& view) {
  const kit::Card card(kit::kPlainCard);
  kit::label(app.sign_in().email, kEmail, kText);
  // The storage bar hangs on the plan: without a plan no bar is drawn, even if the view has a
  // fraction.
  if (view.plan) {
    kit::space(2);
    kit::label(*view.plan, kPlan, kMutedText, kit::Wrap::ToAvailableWidth);
    if (view.storage_fraction) {
      kit::space(6);
      kit::progress_bar(*view.storage_fraction);
    }
  }
  kit::space(8);
  if (kit::link_button("Manage your plan on the web")) {
    app.open_plan_page();
  }
}

}  // namespace

void draw_account_screen(App& app) {
  const AccountView view = account_view(app.status(), app.daemon_version_mismatch());
  draw_account_card(app, view);
  kit::space(16);
  // The box shows what the service says; a change that fails springs back with the next status.
  bool autostart = app.status().autostart;
  // The box changes only the local copy, which is gone after this frame, so the new value has to
  // be handed to App here.
  if (kit::tick_box(autostart, "Start Vandu when I sign in")) {
    app.set_autostart(autostart);
  }
  kit::space(16);
  // While App is busy the button takes no clicks, so a second sign-out can't be sent from here.
  ImGui::BeginDisabled(app.busy());
  if (kit::secondary_button("Sign out", 120)) {
    app.send_logout();
  }
  ImGui::EndDisabled();
  kit::hint_label(
      "Signing out stops syncing on this computer. Your files stay here and on the web.");
  kit::space(22);
  ImGui::Separator();
  kit::space(8);
  kit::label(fmt::format("Vandu Desktop {}", kWindowVersion), kVersion, kMutedText);
  if (view.service_version) {
    kit::label(*view.service_version, kVersion, kAmber);
  }
  if (kit::link_button("Open log file")) {
    app.open_log();
  }
  kit::hint_label(
      "The log lists file and folder names from this computer; check it before sending it to "
      "anyone.");
}

}  // namespace vandu::ui
