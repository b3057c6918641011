// The frame around every screen, as one window over the whole viewport.
#include "ui/frame_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/imgui_colour.h"
#include "ui/kit/labels.h"
#include "ui/logo.h"
#include "ui/panel_layout.h"
#include "ui/screens/leave_out_screen.h"
#include "ui/screens/screen_content.h"

namespace vandu::ui {

namespace {

constexpr ImGuiWindowFlags kFixedRegion =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysUseWindowPadding |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
constexpr float kColumnInset = 12;
constexpr float kSignedOutTitleGap = 70;
constexpr float kErrorLineGap = 12;
constexpr float kPageEndGap = 6;
constexpr float kLeaveOutActionsGap = 4;
constexpr TextStyle kErrorText{13, FontFamily::Proportional};

// The logo and the wordmark side by side, centred on one line.
void draw_logo_row(const PanelLayout& layout) {
  const float row_top = ImGui::GetCursorPosY();
  const float wordmark_height = measure_wordmark(layout.wordmark_height).height;
  const float row_height = std::max(layout.logo_size, wordmark_height);
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + layout.logo_indent,
                             row_top + (row_height - layout.logo_size) / 2));
  draw_logo(layout.logo_size);
  ImGui::SameLine(0, layout.logo_gap);
  ImGui::SetCursorPosY(row_top + (row_height - wordmark_height) / 2);
  draw_wordmark(layout.wordmark_height);
  ImGui::SetCursorPosY(row_top + row_height + ImGui::GetStyle().ItemSpacing.y);
}

void draw_left_panel(const PanelLayout& layout) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(layout.margin_x, layout.margin_y));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(kCard));
  ImGui::BeginChild("left panel", ImVec2(layout.width, 0), false, kFixedRegion);
  draw_logo_row(layout);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

void draw_page(App& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPageMarginX, kPageMarginY));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(kPageBackground));
  ImGui::BeginChild("page", ImVec2(0, 0), false, kFixedRegion);
  const float available = ImGui::GetContentRegionAvail().x;
  const float column = std::max(std::min(page_width(app.screen()), available) - kColumnInset, 1.0f);
  const float left = std::max((available - column) / 2 - ImGui::GetStyle().ItemSpacing.x, 0.0f);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column);
  if (left_panel(app.screen()) == LeftPanel::Welcome) {
    ImGui::Dummy(ImVec2(column, kSignedOutTitleGap));
  }
  kit::label(page_title(app.screen(), app.folder_saved()), kHeading, kBrightText);
  draw_screen_content(app);
  if (app.error_line()) {
    ImGui::Dummy(ImVec2(column, kErrorLineGap));
    kit::label(*app.error_line(), kErrorText, kRed, kit::Wrap::ToAvailableWidth);
  }
  if (app.screen() == Screen::LeaveOut) {
    // Below the page's content: the rules are saved or dropped from here.
    ImGui::Dummy(ImVec2(column, kLeaveOutActionsGap));
    draw_leave_out_actions(app);
  }
  ImGui::Dummy(ImVec2(column, kPageEndGap));
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

void draw_frame(App& app) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport.WorkPos);
  ImGui::SetNextWindowSize(viewport.WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(kPageBackground));
  ImGui::Begin("Vandu", nullptr, kFixedRegion | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // The window has taken its padding, border and rounding; the regions inside have their own.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  const PanelLayout layout = panel_layout(left_panel(app.screen()));
  draw_left_panel(layout);
  const ImVec2 panel_min = ImGui::GetItemRectMin();
  const ImVec2 panel_max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(panel_max.x, panel_min.y),
                                      ImVec2(panel_max.x, panel_max.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::SameLine(0, 1);
  draw_page(app);

  ImGui::End();
}

}  // namespace vandu::ui
