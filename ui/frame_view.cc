// The frame around every screen, as one window over the whole viewport.
#include "ui/frame_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/imgui_colour.h"
#include "ui/kit/labels.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/spacing.h"
#include "ui/panel_layout.h"
#include "ui/screens/screen_content.h"
#include "ui/side_panel.h"

namespace vandu::ui {

namespace {

// The regions are navigated from the keyboard as one: arrows and Tab cross from the panel into
// the page and back.
constexpr ImGuiWindowFlags kFixedRegion =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysUseWindowPadding |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NavFlattened;
constexpr float kColumnInset = 12;
constexpr float kSignedOutTitleGap = 70;
constexpr float kTitleGap = 14;
constexpr float kErrorLineGap = 12;
constexpr float kPageEndGap = 6;
// What the page keeps of its height for the title and its gaps, and the least scroll area.
constexpr float kPageTitleRoom = 112;
constexpr float kLeastContentHeight = 120;
// What the leave-out screen keeps beneath its scroll area for its own row.
constexpr float kFooterRoom = 50;
constexpr float kFooterGap = 4;
constexpr TextStyle kErrorText{13, FontFamily::Proportional};

// ImGui reads the padding and background when the child begins, so both are pushed before
// BeginChild and popped only after EndChild.
void draw_left_panel(App& app, const PanelLayout& layout, LeftPanel panel) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(layout.margin_x, layout.margin_y));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(kCard));
  // A height of 0 takes all that is left of the parent window's height.
  ImGui::BeginChild("left panel", ImVec2(layout.width, 0), false, kFixedRegion);
  if (panel == LeftPanel::Welcome) {
    draw_welcome_panel(layout);
  } else {
    draw_tabs_panel(app, layout);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

void draw_page(App& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPageMarginX, kPageMarginY));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(kPageBackground));
  ImGui::BeginChild("page", ImVec2(0, 0), false, kFixedRegion);
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // The column is the screen's page width, or the available width if that is smaller, less the
  // inset; the floor of 1 keeps it positive in a very narrow window. With a page width of 560 and
  // 800 available, it is 548.
  const float column =
      std::max(std::min(page_width(app.screen()), available.x) - kColumnInset, 1.0f);
  // Half the spare width, less one item spacing, centres the column. With 800 available, a column
  // of 548 and a spacing of 8, this is 118; it never goes below 0, so the column cannot start left
  // of the padding.
  const float left = std::max((available.x - column) / 2 - ImGui::GetStyle().ItemSpacing.x, 0.0f);
  const float column_x = ImGui::GetCursorPosX() + left;
  const bool footer = has_screen_footer(app.screen());

  // ImGui returns the cursor to the window's left edge after an item, so the column's start is set
  // again before each part of the page.
  ImGui::SetCursorPosX(column_x);
  if (left_panel(app.screen()) == LeftPanel::Welcome) {
    kit::space(kSignedOutTitleGap);
  }
  ImGui::SetCursorPosX(column_x);
  kit::label(page_title(app.screen(), app.folder_saved()), kHeading, kBrightText);
  kit::space(kTitleGap);

  // With 700 available, the scroll area may be 588 high, or 538 when a footer needs its row. In a
  // low window the minimum of 120 wins, even if the page then needs more than its height.
  const float most =
      std::max(available.y - kPageTitleRoom - (footer ? kFooterRoom : 0), kLeastContentHeight);
  ImGui::SetCursorPosX(column_x);
  bool overflowed = false;
  {
    // The block ends the area's life before the footer is drawn, so the footer stays outside it
    // and does not scroll; `overflowed` is declared outside to outlive it.
    kit::ScrollArea area("content", most, 0, column);
    draw_screen_content(app);
    // The error line is drawn inside the area, so it scrolls with the content and counts towards
    // its height.
    if (app.error_line()) {
      kit::space(kErrorLineGap);
      kit::label(*app.error_line(), kErrorText, kRed, kit::Wrap::ToAvailableWidth);
    }
    kit::space(kPageEndGap);
    overflowed = area.end();
  }
  if (footer) {
    ImGui::SetCursorPosX(column_x);
    // The line marks where scrolled content is cut off. AddLine does not move the cursor, so the
    // Dummy reserves the line's one unit of height.
    if (overflowed) {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddLine(start, ImVec2(start.x + column, start.y),
                                          ImGui::GetColorU32(ImGuiCol_Separator));
      ImGui::Dummy(ImVec2(column, 1));
    } else {
      kit::space(kPageEndGap);
    }
    kit::space(kFooterGap);
    ImGui::SetCursorPosX(column_x);
    // Inside a group new lines start at the group's left edge, so a footer of several rows stays
    // aligned with the column.
    ImGui::BeginGroup();
    draw_screen_footer(app);
    ImGui::EndGroup();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

// Call this once per frame, between ImGui's NewFrame and Render. The screen is asked for again in
// each step, and the left panel comes first because the page takes the width it leaves.
void draw_frame(App& app) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  // Position and size apply to the next Begin only, so they are set anew in each frame and the
  // window follows the viewport.
  ImGui::SetNextWindowPos(viewport.WorkPos);
  ImGui::SetNextWindowSize(viewport.WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(kPageBackground));
  // NavFlattened is meant for child windows only, so it is masked out for this top-level one.
  // NoBringToFrontOnFocus keeps a click on it from raising it over other windows.
  ImGui::Begin(
      "Vandu", nullptr,
      (kFixedRegion & ~ImGuiWindowFlags_NavFlattened) | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // The window has taken its padding, border and rounding; the regions inside have their own.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  const LeftPanel panel = left_panel(app.screen());
  const PanelLayout layout = panel_layout(panel);
  draw_left_panel(app, layout, panel);
  // After EndChild the child counts as the last item, so its rectangle must be read before
  // anything else is submitted.
  const ImVec2 panel_min = ImGui::GetItemRectMin();
  const ImVec2 panel_max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(panel_max.x, panel_min.y),
                                      ImVec2(panel_max.x, panel_max.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  // The spacing of 1 leaves room for the dividing line between the panel and the page.
  ImGui::SameLine(0, 1);
  draw_page(app);

  ImGui::End();
}

}  // namespace vandu::ui
