// The status page: the status card and the recent activity, side by side where the page is wide
// enough. What they show comes from StatusView; this only lays it out.
#include "ui/screens/status_screen.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/formatters.h"
#include "ui/imgui_colour.h"
#include "ui/kit/buttons.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_drawing.h"
#include "ui/status_view.h"

namespace vandu::ui {

namespace {

// Turns the app's status into one StatusView per frame and draws it in two halves: the status card
// with its commands and folder links, and the activity list with the log link. The wide layout
// puts the halves into a table with a hand-drawn line between them; the narrow one stacks them.
// Both read the same view, and clicks go to App at the moment the button is drawn. Tooltips and
// measurements rely on ImGui's "last item" and cursor, so the order of the calls within a row
// matters.
constexpr float kTwoColumnsWidth = 520;
constexpr float kActivityMargin = 22;
constexpr float kColumnLineOffset = 6;
constexpr float kGapBetweenHalves = 14;
constexpr float kDotRadius = 5;
constexpr float kDotCell = 10;
constexpr float kLinkGap = 16;
constexpr TextStyle kStatusText{18, FontFamily::Medium};
constexpr TextStyle kDetail{12.5f, FontFamily::Proportional};
constexpr TextStyle kSmall12{12, FontFamily::Proportional};
constexpr TextStyle kPath{13, FontFamily::Proportional};
constexpr TextStyle kFolderPath{13.5f, FontFamily::Proportional};

void tooltip_while_hovered(const std::string& text) {
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", text.c_str());
  }
}

// The status line: a coloured dot in a cell of its own, then the text.
void draw_status_line(const StatusLine& line) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float height = kit::text_size(kStatusText, line.text).y;
  // Taken before Dummy, which moves the cursor on: the circle is painted by hand and needs the
  // cell's own top left corner.
  const ImVec2 pos = window->DC.CursorPos;
  ImGui::Dummy(ImVec2(kDotCell, height));
  // The centre is half a cell in and half the text's height down: with text 22 high that is 5
  // right and 11 down, and the radius of 5 fills the cell's width of 10.
  window->DrawList->AddCircleFilled(ImVec2(pos.x + kDotCell / 2, pos.y + height / 2), kDotRadius,
                                    faded(line.dot));
  ImGui::SameLine();
  kit::label(line.text, kStatusText, kBrightText);
}

// A text with a link at the right end of its row; true when the link was clicked.
bool row_with_link(const std::string& shown, TextStyle style, const std::string& full,
                   std::string_view link, TextStyle link_style, Rgb link_colour,
                   const char* link_tooltip) {
  // The row's right edge has to be read before the label is drawn, since the label moves the
  // cursor.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  kit::label(shown, style, kText);
  // This must directly follow the label, because the hover test asks about the last item drawn.
  tooltip_while_hovered(full);
  // An empty link makes a plain row, which still has its text and tooltip but can never report a
  // click.
  if (link.empty()) {
    return false;
  }
  // Placed by the cursor: SameLine's own offset counts from the group or cell, not the region.
  ImGui::SameLine();
  // Backs off from the edge by the link's own width: with the edge at 400 and a link 30 wide, the
  // link starts at 370.
  ImGui::SetCursorPosX(right - kit::text_size(link_style, link).x);
  const bool clicked = kit::text_button(link, link_style, link_colour);
  if (link_tooltip != nullptr && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", link_tooltip);
  }
  return clicked;
}

// `text` shortened in its middle until it fits `width` at `style`.
std::string fitted(const std::string& text, TextStyle style, float width) {
  if (kit::text_size(style, text).x <= width) {
    return text;
  }
  // Searches for the largest character limit whose shortened text fits, on the assumption that a
  // larger limit never gives a narrower text. If nothing fits, low stays 0 and the text is
  // shortened to that limit. With 20 characters of which 12 fit, the limits tried are 10 (fits),
  // 15 (too wide), 12 (fits) and 13 (too wide), which leaves 12.
  std::size_t low = 0;
  std::size_t high = count_chars(text);
  while (low < high) {
    // Rounded up so that the range always shrinks: with low 4 and high 5, rounding down would try
    // 4 again and again without end.
    const std::size_t middle = (low + high + 1) / 2;
    if (kit::text_size(style, shorten_middle(text, middle)).x <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return shorten_middle(text, low);
}

void draw_progress(const ProgressView& progress) {
  kit::space(4);
  // Without a known fraction there is no bar, and the detail text stands alone.
  if (progress.fraction) {
    kit::progress_bar(*progress.fraction);
    kit::space(3);
  }
  if (!progress.detail.empty()) {
    kit::label(progress.detail, kDetail, kMutedText, kit::Wrap::ToAvailableWidth);
  }
}

void draw_actions(App& app, const ActionRow& actions) {
  kit::space(12);
  // Covers the whole row, so that neither the sync button nor Pause or Resume can be clicked while
  // the app is busy.
  ImGui::BeginDisabled(app.busy());
  if (actions.start_syncing) {
    if (kit::primary_button("Start syncing", 130)) {
      app.start_syncing();
    }
  } else {
    // Nested inside the busy state: ImGui keeps an item disabled if either level says so, so an
    // enabled sync does not undo the outer block. The matching EndDisabled must stay in this
    // branch.
    ImGui::BeginDisabled(!actions.sync_now_enabled);
    if (kit::secondary_button(actions.checking ? "Checking..." : "Sync now", 120)) {
      app.send_command(SyncNowRequest{});
    }
    ImGui::EndDisabled();
  }
  ImGui::SameLine();
  // The same flag picks the caption here and the command below; the two must agree.
  if (actions.resume ? kit::plain_button("Resume") : kit::plain_button("Pause")) {
    if (actions.resume) {
      app.send_command(ResumeRequest{});
    } else {
      app.send_command(PauseRequest{});
    }
  }
  ImGui::EndDisabled();
}

void draw_problems(App& app, const StatusView& view) {
  kit::space(16);
  kit::section_label("Can't sync");
  kit::space(4);
  {
    // The card lasts for this block only, which leaves the line about further problems below it.
    const kit::Card card(kit::kPlainCard);
    for (std::size_t i = 0; i < view.problems.size(); ++i) {
      const ProblemRow& problem = view.problems[i];
      // The rows share the link text "Show", so the index keeps their ImGui IDs apart; without it
      // a click could not be told from one on another row.
      ImGui::PushID(static_cast<int>(i));
      if (row_with_link(problem.shown_path, kPath, problem.path, "Show", kBody, kAccent, nullptr)) {
        app.show_in_folder(problem.path);
      }
      ImGui::PopID();
      if (problem.detail) {
        kit::label(*problem.detail, kSmall12, kAmber, kit::Wrap::ToAvailableWidth);
      }
      kit::space(6);
    }
  }
  if (view.more_problems) {
    kit::hint_label(*view.more_problems);
  }
}

void draw_folder_card(App& app, const FolderCard& folder) {
  kit::space(18);
  kit::section_label("Folder");
  kit::space(4);
  // Lives until the function returns, so the path, the description and the links all belong to the
  // card.
  const kit::Card card(kit::kPlainCard);
  // The width is asked for after the card has been made, so that the path is fitted to the room at
  // the place where it is drawn. The tooltip then gives the path in full.
  kit::label(fitted(folder.folder, kFolderPath, ImGui::GetContentRegionAvail().x), kFolderPath,
             kText);
  tooltip_while_hovered(folder.folder);
  kit::label(folder.description, kDetail, kMutedText, kit::Wrap::ToAvailableWidth);
  kit::space(6);
  if (kit::link_button("Open folder")) {
    app.open_local_folder();
  }
  // An offset of 0 keeps the link right after the previous one, with kLinkGap in place of the
  // style's spacing.
  ImGui::SameLine(0, kLinkGap);
  if (kit::link_button("Open on the web")) {
    app.open_web();
  }
  ImGui::SameLine(0, kLinkGap);
  if (kit::link_button("Change")) {
    app.change_folder();
  }
}

void draw_status_card(App& app, const StatusView& view) {
  draw_status_line(view.line);
  // Progress wins over the note: a view that carries both shows only the progress.
  if (view.progress) {
    draw_progress(*view.progress);
  } else if (view.note) {
    kit::space(2);
    kit::hint_label(*view.note);
  }
  if (view.checked) {
    kit::label(*view.checked, kSmall12, kMutedText);
  }
  if (view.guard) {
    kit::space(8);
    ImGui::BeginDisabled(app.busy());
    // Both answers take the full width, so each stands on a row of its own.
    const float full = ImGui::GetContentRegionAvail().x;
    if (kit::secondary_button("Restore missing items", full)) {
      app.send_command(ResolveGuardRequest{});
    }
    if (kit::secondary_button("I removed them on purpose", full)) {
      app.send_command(AcceptDeletionsRequest{});
    }
    ImGui::EndDisabled();
    kit::hint_label("Removed items go to the web trash, where they stay for 30 days.");
  }
  if (view.actions) {
    draw_actions(app, *view.actions);
  }
  if (!view.problems.empty()) {
    draw_problems(app, view);
  }
  draw_folder_card(app, view.folder);
}

void draw_activity_list(App& app, const StatusView& view) {
  // Held for the whole function, so the tighter spacing covers the caption, the rows and the log
  // link.
  const kit::ItemSpacingY spacing(2);
  kit::section_label("Recent activity");
  kit::space(8);
  if (view.recent.empty()) {
    kit::hint_label("Nothing yet.");
  }
  for (std::size_t i = 0; i < view.recent.size(); ++i) {
    const ActivityRow& row = view.recent[i];
    // As with the problems, the index separates rows whose link text is the same.
    ImGui::PushID(static_cast<int>(i));
    if (row_with_link(row.shown_path, kPath, row.path, row.show_link ? "Show" : "", kSmall12,
                      kMutedText, "Show in folder")) {
      app.show_in_folder(row.path);
    }
    ImGui::PopID();
    // One colour for caption and detail, so that an error's explanation is red along with its
    // caption.
    const Rgb colour = row.error ? kRed : kMutedText;
    kit::label(row.caption, kSmall12, colour);
    if (row.detail) {
      kit::label(*row.detail, kSmall12, colour, kit::Wrap::ToAvailableWidth);
    }
    kit::space(9);
  }
  if (kit::link_button("Open log file")) {
    app.open_log();
  }
}

StatusContext context_of(const App& app) {
  const platform::Clock& clock = app.clock();
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A system clock set before 1970 gives negative seconds, which are raised to 0; cast as they
  // are, -5 would become a huge unsigned number. The monotonic time goes along as a separate
  // value.
  return {app.folder_setup().local_folder, app.folder_setup().mode,
          static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)), clock.monotonic_now(),
          app.last_sync_now()};
}

}  // namespace

void draw_status_screen(App& app) {
  const StatusView view = status_view(app.status(), context_of(app));
  const float width = ImGui::GetContentRegionAvail().x;
  // The width decides anew in every frame: 519 stacks the halves, 520 sets them side by side.
  if (width < kTwoColumnsWidth) {
    draw_status_card(app, view);
    kit::space(kGapBetweenHalves);
    draw_activity_list(app, view);
    return;
  }
  // Pushed before BeginTable, which reads the padding as the table begins; both ways out below
  // must pop it.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
  // When BeginTable returns false, EndTable must not be called, so this path only restores the
  // style.
  if (!ImGui::BeginTable("status halves", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableNextColumn();
  draw_status_card(app, view);
  ImGui::TableNextColumn();
  // Noted before the indent, as the line's x counts from the column's edge: the line stands at 6
  // and the list at 22, which leaves 16 between them.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Indent(kActivityMargin);
  draw_activity_list(app, view);
  ImGui::Unindent(kActivityMargin);
  ImGui::EndTable();
  ImGui::PopStyleVar();
  // The last item is now the whole table, so the line reaches down to the end of the taller half.
  // It can only be drawn here, once that height is known.
  const float bottom = ImGui::GetItemRectMax().y;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(top.x + kColumnLineOffset, top.y),
                                      ImVec2(top.x + kColumnLineOffset, bottom), faded(kBorder));
}

}  // namespace vandu::ui
