// The folder screen: the folder on this computer with its dialog, the mode, the remote folder
// tree (only the rows in sight are laid out, so a folder of thousands stays fast), the folder
// check's warnings or the start button, and stopping the sync. The decisions are App's and
// those of the folder units beside it; this file only draws them.
#include "ui/screens/folders_screen.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/folder_screen_rules.h"
#include "ui/folder_tree.h"
#include "ui/fonts.h"
#include "ui/imgui_colour.h"
#include "ui/kit/buttons.h"
#include "ui/kit/item_locator.h"
#include "ui/kit/labels.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_drawing.h"
#include "ui/kit/text_field.h"
#include "ui/kit/tick_box.h"
#include "ui/sync_mode_texts.h"

namespace vandu::ui {

namespace {

// Draws the folder screen anew on each call with Dear ImGui: the widgets edit the FolderSetup that
// App holds, and clicks turn into calls on App. With at least 520 points of width the settings and
// start buttons stand left of the folder tree; with less, everything is stacked. The tree is
// flattened to rows from folder_tree and unticked, and the folders whose listings a click needs
// are collected while drawing and requested afterwards. Starting goes through send_check_folder
// first, and through send_mount once the warnings of a pending check are confirmed. In backup mode
// the tree is not drawn.
constexpr TextStyle kWarningText{12.5f, FontFamily::Proportional};
constexpr TextStyle kCheckWarningText{13, FontFamily::Proportional};
constexpr TextStyle kModeName{14, FontFamily::Medium};
constexpr TextStyle kModeLine{13, FontFamily::Proportional};
constexpr float kTwoColumnsWidth = 520;
constexpr float kNarrowListHeight = 170;
constexpr float kLeastListHeight = 150;
constexpr float kMostListHeight = 320;
constexpr float kListHeightAllowance = 210;
constexpr float kLeastTreeHeight = 64;
constexpr float kIndentStep = 18;
constexpr float kExpanderWidth = 18;
constexpr float kRowHeight = 24;
constexpr float kLineIndent = 26;  // of a folder's state line beyond its children's indentation
constexpr float kTreeInset = 8;    // between the tree's frame and its rows
constexpr float kExpanderStroke = 1.6f;
constexpr float kBrowseWidth = 80;
constexpr float kFieldAllowance = 28;
const ImVec2 kListPadding(8, 8);  // the toolkit's own margins of a window

// Extra space before the next item.
void space(float height) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height);
}

void body_label(std::string_view text) {
  kit::label(text, kBody, kText);
}

// A frameless button of muted text.
bool quiet_button(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  const ImVec2 size = kit::text_size(kBody, text);
  // Read before ItemSize, which moves the cursor on to the next item. ItemSize also runs before
  // the clipping test, so a button out of sight still takes its room.
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(box, id)) {
    return false;
  }
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held);
  ImGui::RenderNavHighlight(box, id);
  kit::paint_text(*window->DrawList, kBody, pos,
                  hovered && !kit::items_disabled() ? kText : kMutedText, text);
  kit::hand_cursor_while(hovered);
  return pressed;
}

void folder_field(App& app) {
  FolderSetup& setup = app.folder_setup();
  body_label("Folder on this computer");
  const bool dialog = app.folder_dialog_available();
  kit::FieldLook look;
  const float available = ImGui::GetContentRegionAvail().x;
  // Leaves room for the button: with 400 points available and an item spacing of 8, the field gets
  // 400 - 80 - 8 - 28 = 284. The floor of 60 keeps it usable in a very narrow page.
  look.width =
      dialog
          ? std::max(available - kBrowseWidth - ImGui::GetStyle().ItemSpacing.x - kFieldAllowance,
                     60.0f)
          : available;
  kit::text_field("local folder", setup.local_folder, look);
  if (!dialog) {
    return;
  }
  ImGui::SameLine();
  // No second dialog can be asked for here while one is open.
  ImGui::BeginDisabled(app.folder_dialog_open());
  if (kit::secondary_button("Browse...", kBrowseWidth, kit::text_field_height(look))) {
    app.browse_for_folder();
  }
  ImGui::EndDisabled();
}

// A row of the open Mode list: the mode's name, then " - " and its line, which wraps to the
// row's width (its further lines start at the row's left edge), so that the list need not be
// wider than its box.
class ModeRow {
 public:
  // Splits the line once, so that height() and paint() agree on where it breaks. If the name and
  // the line fit side by side, first_end_ and rest_ both stay at the line's end and nothing is
  // wrapped.
  ModeRow(SyncMode mode, float width)
      : name_(mode_name(mode)),
        line_(" - " + std::string(mode_line(mode))),
        name_font_(bound_fonts().get(kModeName)),
        line_font_(bound_fonts().get(kModeLine)),
        name_width_(text_width(name_font_, kModeName.size, name_)),
        width_(width) {
    const char* begin = line_.data();
    const char* end = begin + line_.size();
    first_end_ = end;
    if (name_width_ + text_width(line_font_, kModeLine.size, line_) > width_) {
      // The first part gets only what the name leaves: in a row of 200 points with a name of 60,
      // the break is sought within 140. The font measures at its own size, hence the scale.
      first_end_ = line_font_->CalcWordWrapPositionA(kModeLine.size / line_font_->FontSize, begin,
                                                     end, std::max(width_ - name_width_, 0.0f));
    }
    rest_ = first_end_;
    // Drops the blanks at the break, so that the lower part starts flush with the row's left edge.
    while (rest_ < end && *rest_ == ' ') {
      ++rest_;
    }
  }

  // The row's full height, which the Selectable needs before anything is painted. One wrapped line
  // of 13 points makes it 24 + 2 + 13 = 39.
  float height() const {
    if (rest_ == line_.data() + line_.size()) {
      return kRowHeight;
    }
    return kRowHeight + kWrapGap + wrapped_height();
  }

  void paint(ImDrawList& list, ImVec2 pos) const {
    // For a row at y = 0 the name starts at (24 - 14) / 2 = 5 and the wrapped part at 5 + 14 + 2 +
    // 1 = 22, so one wrapped line ends at 35, inside the 39 points of height().
    const float top = pos.y + (kRowHeight - kModeName.size) / 2;
    list.AddText(name_font_, kModeName.size, ImVec2(pos.x, top), faded(kBrightText), name_.data(),
                 name_.data() + name_.size());
    list.AddText(line_font_, kModeLine.size, ImVec2(pos.x + name_width_, top + 1),
                 faded(kMutedText), line_.data(), first_end_);
    const char* end = line_.data() + line_.size();
    if (rest_ < end) {
      list.AddText(line_font_, kModeLine.size, ImVec2(pos.x, top + kModeName.size + kWrapGap + 1),
                   faded(kMutedText), rest_, end, width_);
    }
  }

 private:
  static constexpr float kWrapGap = 2;

  static float text_width(const ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
  }
  float wrapped_height() const {
    return line_font_
        ->CalcTextSizeA(kModeLine.size, FLT_MAX, width_, rest_, line_.data() + line_.size())
        .y;
  }

  // The order of these members matters: they are initialised as declared, and name_width_ is
  // measured from name_ and name_font_.
  std::string_view name_;
  // first_end_ and rest_ point into this string, so it must not change after construction, and a
  // copied row would still point into the original's text.
  std::string line_;
  const ImFont* name_font_;
  const ImFont* line_font_;
  float name_width_;
  float width_;
  const char* first_end_ = nullptr;  // where the line's part beside the name ends
  const char* rest_ = nullptr;       // where its wrapped part below begins
};

void mode_choice(FolderSetup& setup) {
  body_label("Mode");
  const float width = std::max(ImGui::GetContentRegionAvail().x - 5, 80.0f);
  const std::string preview(mode_name(setup.mode));
  // The box, as the toolkit lays it out, known to the item locator by the name it shows.
  const ImVec2 box_min = ImGui::GetCursorScreenPos();
  kit::note_item(preview, box_min, ImVec2(box_min.x + width, box_min.y + ImGui::GetFrameHeight()),
                 ImGui::GetID("##mode"));
  ImGui::SetNextItemWidth(width);
  // The open list is exactly as wide as its box, and its margins are the toolkit's, not the
  // page's around it (the list takes the padding in force when it opens).
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kListPadding);
  const bool open = ImGui::BeginCombo("##mode", preview.c_str());
  // Popped whether or not the list opened, to match the push, and before the rows are drawn.
  ImGui::PopStyleVar();
  if (open) {
    // Measured inside the open list, so its padding is already taken off; the rows wrap to this
    // and not to the box's width.
    const float row_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    for (SyncMode mode : kSyncModes) {
      // Every row uses the label "##row"; the mode's number is what tells their ids apart.
      ImGui::PushID(static_cast<int>(mode));
      const bool selected = mode == setup.mode;
      // Kept from before the Selectable, which moves the cursor. The text is painted after it, so
      // that it lies over the row's highlight.
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      const ModeRow row(mode, row_width);
      if (ImGui::Selectable("##row", selected, 0, ImVec2(0, row.height()))) {
        setup.mode = mode;
      }
      if (selected) {
        ImGui::SetItemDefaultFocus();
      }
      row.paint(*ImGui::GetWindowDrawList(), pos);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void folder_settings(App& app) {
  FolderSetup& setup = app.folder_setup();
  folder_field(app);
  space(12);
  mode_choice(setup);
  space(4);
  kit::hint_label(mode_explanation(setup.mode));
  if (const auto warning = mode_change_warning(app.status(), setup.mode)) {
    space(4);
    kit::label(*warning, kWarningText, kAmber, kit::Wrap::ToAvailableWidth);
  }
  // Only the tick box depends on the mode: upload_new_only itself is not reset here, so the choice
  // is still there when the user switches away and back.
  if (setup.mode == SyncMode::BackupOnly) {
    space(8);
    kit::tick_box(setup.upload_new_only, "Upload new and changed files only");
    kit::hint_label(upload_new_only_hint(setup.upload_new_only));
  }
}

// The expander: a chevron pointing down when open, right when closed.
bool expander(bool open) {
  // Must be made from the same string as the button below, or the keyboard focus highlight would
  // not find its item.
  const ImGuiID id = ImGui::GetID("##open");
  const bool clicked = ImGui::InvisibleButton("##open", ImVec2(kExpanderWidth, kRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float cx = (min.x + max.x) / 2;
  const float cy = (min.y + max.y) / 2;
  // Offsets from the centre: around (9, 12) the open chevron runs (5, 10), (9, 14), (13, 10), and
  // the closed one (7, 8), (11, 12), (7, 16).
  const std::array<ImVec2, 3> points =
      open ? std::array<ImVec2, 3>{ImVec2(cx - 4, cy - 2), ImVec2(cx, cy + 2),
                                   ImVec2(cx + 4, cy - 2)}
           : std::array<ImVec2, 3>{ImVec2(cx - 2, cy - 4), ImVec2(cx + 2, cy),
                                   ImVec2(cx - 2, cy + 4)};
  ImGui::GetWindowDrawList()->AddPolyline(points.data(), static_cast<int>(points.size()),
                                          faded(hovered ? kAccent : kMutedText), 0,
                                          kExpanderStroke);
  ImGui::RenderNavHighlight(ImRect(min, max), id);
  kit::hand_cursor_while(hovered);
  return clicked;
}

// A state line under an open folder, as high as a folder's row.
void tree_line(float indent, std::string_view text, Rgb colour) {
  ImGui::SetCursorPosX(indent);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Takes up exactly one row's height, as the list clipper in tree_content counts on; the text is
  // then painted into that space.
  ImGui::Dummy(ImVec2(width, kRowHeight));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 size = kit::text_size(kWarningText, text);
  ImGui::PushClipRect(pos, ImVec2(pos.x + width, pos.y + kRowHeight), true);
  kit::paint_text(list, kWarningText, ImVec2(pos.x, pos.y + (kRowHeight - size.y) / 2), colour,
                  text);
  ImGui::PopClipRect();
  // The tooltip shows the whole text only when the clip rectangle has cut it. The length is passed
  // along because a string_view need not end in a zero.
  if (size.x > width && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

void tree_row(FolderSetup& setup, const TreeRow& row, std::vector<FolderNode*>& to_list) {
  FolderNode& node = *row.node;
  // Keeps "##open" and "##tick" of different folders apart. The pointer is just a carrier for the
  // number and is not followed.
  ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(node.id)));
  // A row of depth 2 starts at 8 + 2 × 18 = 44, and a state line of the same depth at 44 + 18 + 26
  // = 88.
  const float indent = kTreeInset + static_cast<float>(row.depth) * kIndentStep;
  switch (row.kind) {
    case TreeRow::Kind::Folder: {
      ImGui::SetCursorPosX(indent);
      // toggle_folder runs only on a click, and its result says whether the node's subfolders must
      // be asked for. The rows of this frame are already fixed, so the change shows on the next
      // one.
      if (expander(node.expanded) && toggle_folder(setup, node)) {
        to_list.push_back(&node);
      }
      ImGui::SameLine(0, 4);
      // A copy for the tick box to edit; a change is written back by path into setup.unticked,
      // from which the next frame's rows are built.
      bool ticked = folder_ticked(row, setup.unticked);
      ImGui::BeginDisabled(row.parent_left_out);
      if (kit::tick_box_named(ticked, node.name, "##tick")) {
        set_folder_ticked(setup.unticked, node.path, ticked);
      }
      ImGui::EndDisabled();
      break;
    }
    case TreeRow::Kind::Loading:
      tree_line(indent + kIndentStep + kLineIndent, "Loading...", kMutedText);
      break;
    case TreeRow::Kind::Error:
      // Relies on node.error being set for a row of this kind.
      tree_line(indent + kIndentStep + kLineIndent, *node.error, kRed);
      break;
    case TreeRow::Kind::NoSubfolders:
      tree_line(indent + kIndentStep + kLineIndent, "No subfolders", kMutedText);
      break;
  }
  ImGui::PopID();
}

void tree_content(App& app) {
  FolderSetup& setup = app.folder_setup();
  space(kTreeInset);
  // Tested first, so an error hides whatever tree there is. Retry only forgets the tree; the new
  // request is left to request_top_folders_if_missing, which folder_picker calls on each draw.
  if (setup.root_error) {
    ImGui::Indent(kTreeInset);
    kit::label(*setup.root_error, kWarningText, kRed, kit::Wrap::ToAvailableWidth);
    if (kit::plain_button("Retry")) {
      setup.forget_folder_tree();
    }
    ImGui::Unindent(kTreeInset);
    return;
  }
  // An unset tree means that no listing has come yet, an empty one that there are no folders; the
  // hint tells the two apart.
  if (!setup.folder_tree || setup.folder_tree->empty()) {
    ImGui::Indent(kTreeInset);
    kit::hint_label(setup.folder_tree ? "No folders yet. Everything you add will sync."
                                      : "Loading...");
    ImGui::Unindent(kTreeInset);
    return;
  }
  std::vector<TreeRow> rows;
  visible_tree_rows(*setup.folder_tree, setup.unticked, rows);
  std::vector<FolderNode*> to_list;
  ImGuiListClipper clipper;
  // The clipper works out the rows in sight from this one height, so every kind of row must be
  // kRowHeight tall. Otherwise the scroll position and the drawn rows would drift apart.
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      tree_row(setup, rows[static_cast<std::size_t>(i)], to_list);
    }
  }
  // The listings that the rows asked for go once the tree is drawn.
  for (const FolderNode* node : to_list) {
    app.request_subfolders(*node);
  }
}

void folder_picker(App& app, float list_height) {
  body_label("Ticked folders sync to this computer");
  space(1);
  app.request_top_folders_if_missing();
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(kSurface));
  {
    kit::ScrollArea area("folder tree", list_height, kLeastTreeHeight);
    tree_content(app);
    // Evens out the bottom inset, since the item spacing already follows the last row: with a
    // spacing of 5, 3 points are added to make 8.
    ImGui::Dummy(ImVec2(0, std::max(kTreeInset - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
  }
  ImGui::PopStyleColor();
  // Drawn after the area's scope has closed, when the last item is expected to be the area itself,
  // so its lower right corner completes the frame begun at frame_min.
  ImGui::GetWindowDrawList()->AddRect(frame_min, ImGui::GetItemRectMax(), faded(kBorder), 0, 0, 1);
  space(4);
  kit::hint_label("Unticked folders stay on the web only.");
  if (shows_newly_unticked_notice(app.status(), app.folder_setup().unticked)) {
    kit::label(
        "The copies of newly unticked folders on this computer are removed (files you changed "
        "here are kept).",
        kWarningText, kAmber, kit::Wrap::ToAvailableWidth);
  }
}

void mount_confirmation(App& app) {
  FolderSetup& setup = app.folder_setup();
  // While a check is pending, its warnings and their two buttons take the place of the normal
  // start row; the early return keeps the two from showing together.
  if (const PendingCheck* check = setup.current_pending_check()) {
    for (const std::string& warning : check->warnings) {
      kit::label(warning, kCheckWarningText, kAmber, kit::Wrap::ToAvailableWidth);
      space(4);
    }
    space(6);
    ImGui::BeginDisabled(app.busy());
    const bool start = kit::primary_button("Start anyway", 150);
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool choose_another = kit::secondary_button("Choose another folder", 0);
    // Acts after the warnings are drawn, because both calls may change the pending check that they
    // were read from.
    if (start) {
      app.send_mount(true);
    } else if (choose_another) {
      setup.pending_check.reset();
    }
    return;
  }
  // Disabled both while a request is under way and when can_start turns down the local folder.
  // This button sends only the check, never the mount itself.
  ImGui::BeginDisabled(!can_start(app.busy(), setup.local_folder));
  const bool start = kit::primary_button(start_button_text(app.busy(), app.folder_saved()), 150);
  ImGui::EndDisabled();
  bool cancel = false;
  // Cancel needs a saved folder to go back to, so it is missing during the first setup.
  if (app.folder_saved()) {
    ImGui::SameLine();
    cancel = kit::secondary_button("Cancel", 90);
  }
  if (start) {
    app.send_check_folder();
  } else if (cancel) {
    app.cancel_folder_setup();
  }
}

void stop_syncing(App& app) {
  FolderSetup& setup = app.folder_setup();
  space(26);
  ImGui::Separator();
  space(8);
  // The first click only sets confirm_stop, which lasts across frames and brings up the question
  // below; nothing is sent until "Stop syncing" is pressed there.
  if (!setup.confirm_stop) {
    ImGui::BeginDisabled(app.busy());
    if (quiet_button("Stop syncing this folder")) {
      setup.confirm_stop = true;
    }
    ImGui::EndDisabled();
    return;
  }
  body_label("Stop syncing this folder? Files stay on this computer and on the web.");
  space(6);
  const bool stop = kit::secondary_button("Stop syncing", 140);
  ImGui::SameLine();
  if (kit::plain_button("Keep syncing")) {
    setup.confirm_stop = false;
  }
  if (stop) {
    app.stop_syncing();
  }
}

}  // namespace

void draw_folders_screen(App& app) {
  kit::hint_label("Choose a folder on this computer and how it should sync.");
  space(14);
  // Read before the settings are drawn, so a mode picked in this frame changes the layout from the
  // next one.
  const bool backup = app.folder_setup().mode == SyncMode::BackupOnly;
  if (ImGui::GetContentRegionAvail().x >= kTwoColumnsWidth) {
    // A window 450 points high gives 450 - 210 = 240; one of 300 would give 90 and is raised to
    // 150, and one of 600 would give 390 and is held at 320.
    const float list_height = std::clamp(ImGui::GetWindowHeight() - kListHeightAllowance,
                                         kLeastListHeight, kMostListHeight);
    if (ImGui::BeginTable("folder columns", 2, ImGuiTableFlags_SizingStretchSame)) {
      ImGui::TableNextColumn();
      folder_settings(app);
      space(18);
      mount_confirmation(app);
      ImGui::TableNextColumn();
      if (backup) {
        space(2);
        kit::hint_label(
            "Everything in the folder is copied up, so there is nothing to choose from "
            "the web.");
      } else {
        folder_picker(app, list_height);
      }
      ImGui::EndTable();
    }
  } else {
    // The narrow layout puts the tree between the settings and the start buttons, at a fixed
    // height of 170, since the page has to hold all three in one column.
    folder_settings(app);
    if (!backup) {
      space(10);
      folder_picker(app, kNarrowListHeight);
    }
    space(18);
    mount_confirmation(app);
  }
  // Stopping is offered only while the service reports a path that it syncs.
  if (app.status().syncing_path) {
    stop_syncing(app);
  }
}

}  // namespace vandu::ui
