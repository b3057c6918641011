// The screen of the files to leave out: the presets, the user's own rules and the tester, and
// below the page's scroll area the row that saves or drops the edits. The file is read and
// written by App; this file only draws the editor.
#include "ui/screens/leave_out_screen.h"

#include <imgui.h>

#include <string>

#include "ui/ignore_file.h"
#include "ui/ignore_tester.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/multiline_field.h"
#include "ui/kit/text_field.h"
#include "ui/kit/tick_box.h"

namespace vandu::ui {

namespace {

// Draws an editor whose state, the ticked presets, the user's rules and the text to test, lives in
// App's LeaveOutEditor, so edits last from frame to frame. The widgets change that editor
// directly, and the tester reads the same choices. App is called only from the row of actions,
// which is drawn by a separate function because it stands outside the scroll area.
constexpr TextStyle kPatternText{12, FontFamily::Proportional};
constexpr TextStyle kVerdictText{12.5f, FontFamily::Proportional};
constexpr float kPatternIndent = 25;

void space(float height) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height);
}

void preset_box(LeaveOutEditor& editor, const IgnorePreset& preset) {
  const std::string key(preset.key);
  // Being in the set is what counts as ticked. The box works on a local copy, and the set changes
  // only when the box is clicked.
  bool ticked = editor.ticked_presets.contains(key);
  if (kit::tick_box(ticked, preset.label)) {
    if (ticked) {
      editor.ticked_presets.insert(key);
    } else {
      editor.ticked_presets.erase(key);
    }
  }
  std::string patterns;
  for (std::string_view pattern : preset.patterns) {
    // Two spaces between patterns and none before the first: "*.a" and "*.b" become "*.a  *.b".
    if (!patterns.empty()) {
      patterns += "  ";
    }
    patterns += pattern;
  }
  ImGui::Indent(kPatternIndent);
  kit::label(patterns, kPatternText, kMutedText, kit::Wrap::ToAvailableWidth);
  ImGui::Unindent(kPatternIndent);
  // The item spacing below it is the row's space.
  ImGui::Dummy(ImVec2(0, 0));
}

void presets(LeaveOutEditor& editor) {
  const auto all = ignore_presets();
  if (!ImGui::BeginTable("presets", 2, ImGuiTableFlags_SizingStretchSame)) {
    return;
  }
  // Cells fill row by row, so presets 0 and 1 share the first row and an odd last one stands alone
  // on the left.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ImGui::TableNextColumn();
    preset_box(editor, all[i]);
  }
  ImGui::EndTable();
}

void ignore_tester(LeaveOutEditor& editor) {
  kit::section_label("Test a file name");
  space(4);
  kit::text_field("tester", editor.tester_text,
                  {.hint = "e.g. Photos/holiday.mov or build/", .width = 250});
  // The verdict comes from the editor's present choices, so a rule can be tried before it is
  // saved.
  const TesterVerdict verdict = test_ignore_rules(editor.choices(), editor.tester_text);
  if (verdict == TesterVerdict::Nothing) {
    return;
  }
  space(4);
  if (verdict == TesterVerdict::LeftOut) {
    kit::label("This would be left out.", kVerdictText, kAmber);
  } else {
    kit::label("This would sync.", kVerdictText, kMutedText);
  }
}

}  // namespace

void draw_leave_out_screen(App& app) {
  LeaveOutEditor& editor = app.leave_out();
  kit::hint_label(
      "Matching files are not uploaded, and matching web files are not downloaded. Unlike "
      "unticking a folder, nothing here is removed from this computer.");
  space(10);
  kit::section_label("Leave out");
  presets(editor);
  space(4);
  kit::section_label("Your own rules");
  kit::multiline_field("own rules", editor.own_rules,
                       {.hint = "*.bak\nSecret folder/\n/build", .least_rows = 3});
  kit::hint_label(
      "One per line: * matches any characters, ? one character, a trailing / means folders only, "
      "a leading / means from the top folder, # starts a comment.");
  space(10);
  ignore_tester(editor);
}

void draw_leave_out_actions(App& app) {
  // Both buttons are drawn before either click is acted on, so the row is complete even in the
  // frame that saves or cancels.
  const bool save = kit::primary_button("Save", 120);
  ImGui::SameLine();
  const bool cancel = kit::secondary_button("Cancel", 90);
  if (save) {
    app.save_leave_out_rules();
  } else if (cancel) {
    app.cancel_leave_out();
  }
}

}  // namespace vandu::ui
