// The sign-in form, with the service's reason for a sign-out above it.
#include "ui/screens/sign_in_screen.h"

#include <imgui.h>

#include <utility>

#include "ui/kit/buttons.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_field.h"
#include "ui/kit/tick_box.h"

namespace vandu::ui {

namespace {

// Draws the form straight into the SignInForm that app.sign_in() returns: the fields and the tick
// box edit it in place, so this code holds no copy of what was typed. A click on the button, or a
// submit from either field, ends in app.submit_sign_in(), which runs after both fields are drawn
// and so follows this frame's edits. The focus request is used up by the frame that reads it.
constexpr kit::CardLook kNotice{
    .fill = kSurface, .outline = kAmber, .rounding = 8, .margin_x = 14, .margin_y = 10};
constexpr TextStyle kNoticeText{13, FontFamily::Proportional};

}  // namespace

void draw_sign_in_screen(App& app) {
  SignInForm& form = app.sign_in();
  const float width = ImGui::GetContentRegionAvail().x;
  if (const auto& reason = app.status().signed_out_reason) {
    {
      // The block ends the card's lifetime before the gap is added, so the gap falls below the
      // card.
      const kit::Card notice(kNotice);
      kit::label(*reason, kNoticeText, kText, kit::Wrap::ToAvailableWidth);
    }
    kit::space(14);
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
  // Only the button is greyed out; the fields and the tick box above are drawn before this and
  // stay editable.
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
