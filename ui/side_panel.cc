// The welcome panel and the tabs panel.
#include "ui/side_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

#include "ui/kit/labels.h"
#include "ui/kit/spacing.h"
#include "ui/kit/tab_item.h"
#include "ui/kit/text_drawing.h"
#include "ui/logo.h"

namespace vandu::ui {

namespace {

// Draws both forms of the left panel from the top down: the logo row first, then the promises or
// the tabs, and last a block pushed to the bottom. That block's height has to be measured before
// anything in it is drawn, because to_bottom moves the cursor by it. The cursor only ever moves
// down there, so in a short window the block follows the content above instead of covering it.
constexpr TextStyle kPointTitle{14, FontFamily::Medium};
constexpr TextStyle kVersionText{12, FontFamily::Proportional};
constexpr float kTabsGap = 26;
constexpr float kTabSpacing = 4;
constexpr float kVersionIndent = 8;
constexpr float kNoticeGap = 6;

struct Promise {
  const char* title;
  const char* text;
};
constexpr std::array<Promise, 3> kPromises{{
    {"Locked on this computer first",
     "Files and their names are encrypted here before anything leaves it."},
    {"Only you hold the key",
     "Your password never leaves this device. We only ever store scrambled bytes."},
    {"Your folder, your way", "Two-way sync, download only, or a one-way backup."},
}};

constexpr const char* kOldServiceNotice =
    "Vandu was updated, but the old background service is still running. Quit Vandu from the "
    "system tray, then open it again.";

// Moves the cursor down so that `height` ends at the region's bottom margin; never up.
void to_bottom(float height) {
  const float bottom = ImGui::GetWindowContentRegionMax().y;
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom - height));
}

}  // namespace

// Centres both parts on the taller one: a logo of 40 beside a wordmark of 24 makes a row of 40,
// with the logo at offset 0 and the wordmark at 8.
void draw_logo_row(const PanelLayout& layout) {
  const float row_top = ImGui::GetCursorPosY();
  const float wordmark_height = measure_wordmark(layout.wordmark_height).height;
  const float row_height = std::max(layout.logo_size, wordmark_height);
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + layout.logo_indent,
                             row_top + (row_height - layout.logo_size) / 2));
  draw_logo(layout.logo_size);
  ImGui::SameLine(0, layout.logo_gap);
  // Counted from row_top again, because the logo may have been moved down by its own offset.
  ImGui::SetCursorPosY(row_top + (row_height - wordmark_height) / 2);
  draw_wordmark(layout.wordmark_height);
  // Sets the cursor below the full row, whichever part is taller, so that what follows does not
  // depend on where the wordmark ended.
  ImGui::SetCursorPosY(row_top + row_height + ImGui::GetStyle().ItemSpacing.y);
}

void draw_welcome_panel(const PanelLayout& layout) {
  draw_logo_row(layout);
  kit::space(6);
  kit::hint_label("Private, end-to-end encrypted storage.");
  kit::space(40);
  for (const Promise& promise : kPromises) {
    kit::label(promise.title, kPointTitle, kText);
    kit::space(2);
    kit::hint_label(promise.text);
    kit::space(18);
  }
  const std::string version = fmt::format("Vandu Desktop {}", kWindowVersion);
  to_bottom(kit::text_size(kVersionText, version).y);
  kit::label(version, kVersionText, kMutedText);
}

void draw_tabs_panel(App& app, const PanelLayout& layout) {
  draw_logo_row(layout);
  kit::space(kTabsGap);
  {
    // Limited to this block, so that the ItemSpacing read further down is the usual one and not
    // the tabs' spacing.
    const kit::ItemSpacingY spacing(kTabSpacing);
    for (Screen tab : shown_tabs(app.folder_saved())) {
      if (kit::tab_item(page_title(tab, true), tab == app.screen())) {
        app.switch_tab(tab);
      }
    }
  }
  const std::string version = fmt::format("Version {}", kWindowVersion);
  const float version_height = kit::text_size(kVersionText, version).y;
  float bottom_height = version_height;
  // Keeps the wrap width positive even when the panel has no room left.
  const float notice_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const bool notice = app.daemon_version_mismatch();
  if (notice) {
    // The notice is measured at the width it wraps to. With a version line of 14, a notice of 42
    // and a spacing of 8, the block is 14 + 42 + 6 + 8 = 70 high, so in a region ending at 600 it
    // starts at 530.
    bottom_height += kit::text_size(kVersionText, kOldServiceNotice, notice_width).y + kNoticeGap +
                     ImGui::GetStyle().ItemSpacing.y;
  }
  to_bottom(bottom_height);
  if (notice) {
    kit::label(kOldServiceNotice, kVersionText, kAmber, kit::Wrap::ToAvailableWidth);
    kit::space(kNoticeGap);
  }
  // Only the version line is indented; the notice above keeps the panel's left edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kVersionIndent);
  kit::label(version, kVersionText, kMutedText);
}

}  // namespace vandu::ui
