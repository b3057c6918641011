// The sign-in form, with the service's reason for a sign-out above it; while the service is
// restoring a remembered sign-in, the account it signs in as, in place of the form until the
// user chooses to sign in as another account.
#include "ui/screens/sign_in_screen.h"

#include <imgui.h>

#include <string>
#include <utility>

#include "ui/kit/buttons.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_field.h"
#include "ui/kit/tick_box.h"

namespace vandu::ui {

namespace {

constexpr kit::CardLook kNotice{
    .fill = kSurface, .outline = kAmber, .rounding = 8, .margin_x = 14, .margin_y = 10};
constexpr kit::CardLook kRestoreNotice{
    .fill = kSurface, .outline = kBorder, .rounding = 8, .margin_x = 14, .margin_y = 10};
constexpr TextStyle kNoticeText{13, FontFamily::Proportional};

void notice(const std::string& text, const kit::CardLook& look) {
  {
    const kit::Card card(look);
    kit::label(text, kNoticeText, kText, kit::Wrap::ToAvailableWidth);
  }
  kit::space(14);
}

}  // namespace

void draw_sign_in_screen(App& app) {
  SignInForm& form = app.sign_in();
  const float width = ImGui::GetContentRegionAvail().x;
  if (const auto restoring = app.restore_notice()) {
    // Amber once the server could not be reached, as for the other notices that warn.
    notice(*restoring, app.status().restore_retrying ? kNotice : kRestoreNotice);
    if (!app.sign_in_form_shown()) {
      if (kit::secondary_button("Sign in as another account", width)) {
        app.sign_in_as_another_account();
      }
      return;
    }
  } else if (const auto& reason = app.status().signed_out_reason) {
    notice(*reason, kNotice);
  }
  // The field to type in first takes the focus: the e-mail address, or once that is known, the
  // password.
  const bool focus = std::exchange(form.focus_request, false);
  kit::label("Email", kBody, kText);
  if (focus && form.email.empty()) {
    kit::focus_next_field();
  }
  const kit::FieldResponse email = kit::text_field("Email", form.email, width);
  kit::space(10);
  kit::label("Password", kBody, kText);
  if (focus && !form.email.empty()) {
    kit::focus_next_field();
  }
  const kit::FieldResponse password = kit::secret_field("Password", form.password, true, width);
  kit::space(10);
  kit::tick_box(form.remember, "Remember this device");
  kit::space(16);
  ImGui::BeginDisabled(!app.sign_in_enabled());
  const bool clicked = kit::primary_button(app.busy() ? "Signing in..." : "Sign in", width);
  ImGui::EndDisabled();
  if (clicked || email.submitted || password.submitted) {
    app.submit_sign_in();
  }
  kit::space(10);
  kit::hint_label(
      "Your password never leaves this device: it only makes the keys that encrypt and decrypt "
      "your files here.");
}

}  // namespace vandu::ui
