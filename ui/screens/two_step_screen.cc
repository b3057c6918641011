// The two-step form: the code, "Verify" and "Back".
#include "ui/screens/two_step_screen.h"

#include <imgui.h>

#include <utility>

#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_field.h"

namespace vandu::ui {

// Edits the code inside the form that app.sign_in() returns, and sends it through
// app.submit_code() on a click or on a submit from the field, in both cases after the field has
// been drawn. The focus request is cleared as it is read, so it moves the focus once.
void draw_two_step_screen(App& app) {
  SignInForm& form = app.sign_in();
  const float width = ImGui::GetContentRegionAvail().x;
  kit::label("Enter your 6-digit authentication code, or a backup code.", kBody, kText,
             kit::Wrap::ToAvailableWidth);
  kit::space(10);
  if (std::exchange(form.focus_request, false)) {
    kit::focus_next_field();
  }
  const kit::FieldResponse code = kit::secret_field("Code", form.code, false, width);
  kit::space(16);
  ImGui::BeginDisabled(!app.verify_enabled());
  const bool clicked = kit::primary_button(app.busy() ? "Verifying..." : "Verify", width);
  ImGui::EndDisabled();
  if (clicked || code.submitted) {
    app.submit_code();
  }
  kit::space(8);
  // Drawn after EndDisabled, so going back works even while "Verify" is disabled.
  if (kit::plain_button("Back")) {
    app.back_to_sign_in();
  }
}

}  // namespace vandu::ui
