// The check box painted over the toolkit's button behaviour.
#include "ui/kit/tick_box.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>

#include "ui/fonts.h"
#include "ui/imgui_colour.h"
#include "ui/kit/item_locator.h"
#include "ui/kit/text_drawing.h"

namespace vandu::ui::kit {

namespace {

constexpr float kBoxSize = 16;
constexpr float kBoxRounding = 3;
// The 16-point box plus a gap of 9.
constexpr float kLabelOffset = 25;  // from the row's left edge
constexpr float kLeastRowHeight = 24;
constexpr float kFocusRingGap = 2.5f;
constexpr float kFocusRingRounding = 4;
constexpr float kFocusRingWidth = 2;
constexpr float kCheckWidth = 2;
// The check mark's polyline from the box's top-left corner.
struct Offset {
  float x;
  float y;
};
// The offsets are fixed points inside a 16-point box and do not follow kBoxSize, so a change of
// the box's size needs new ones.
constexpr std::array<Offset, 3> kCheckMark{{{3.84f, 8.32f}, {6.88f, 11.36f}, {12.32f, 4.96f}}};

// The box with the label `shown` drawn as it is.
bool tick_box_row(bool& ticked, ImGuiID id, std::string_view shown) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImFont* font = bound_fonts().get(kBody);
  // An empty label still counts as one line high, so the text offsets below stay the same as for a
  // one-line label of that height; the row is then just kLabelOffset wide.
  const ImVec2 label_size =
      shown.empty()
          ? ImVec2(0, kBody.size)
          : font->CalcTextSizeA(kBody.size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  const ImVec2 size(label_size.x + kLabelOffset, std::max(kLeastRowHeight, label_size.y));
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect row(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // The second argument is the label's distance from the row's top, which lets text on the same
  // line align with it: a label 16 high in a row of 24 gives 4.
  ImGui::ItemSize(size, (size.y - label_size.y) / 2);
  // A clipped row is neither noted nor painted, but ItemSize has already moved the cursor, so the
  // items after it keep their places.
  if (!ImGui::ItemAdd(row, id)) {
    return false;
  }
  note_item(shown, row.Min, row.Max, id);
  const bool disabled = items_disabled();
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(row, id, &hovered, &held);
  // The toggle comes before the painting, so the box shows its new state in the very frame of the
  // click. Marking the edit lets the toolkit's own edited queries report it to the caller.
  if (clicked) {
    ticked = !ticked;
    ImGui::MarkItemEdited(id);
  }

  ImDrawList& list = *window->DrawList;
  // The box is centred in the row's height: in a row of 24 it starts 4 below the top.
  const ImVec2 box_min(row.Min.x, row.Min.y + (size.y - kBoxSize) / 2);
  const ImVec2 box_max(box_min.x + kBoxSize, box_min.y + kBoxSize);
  list.AddRectFilled(box_min, box_max, faded(ticked ? kSelected : kField), kBoxRounding);
  list.AddRect(box_min, box_max, faded(hovered && !disabled ? kAccent : kBoxOutline), kBoxRounding,
               0, 1);
  // The ring is for keyboard or gamepad navigation; the toolkit sets this flag while the highlight
  // is to stay hidden, as after using the mouse. The ring measures 21 a side, 2.5 beyond the box
  // all round.
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) {
    list.AddRect(ImVec2(box_min.x - kFocusRingGap, box_min.y - kFocusRingGap),
                 ImVec2(box_max.x + kFocusRingGap, box_max.y + kFocusRingGap), faded(kAccent),
                 kFocusRingRounding, 0, kFocusRingWidth);
  }
  if (ticked) {
    std::array<ImVec2, kCheckMark.size()> points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i] = ImVec2(box_min.x + kCheckMark[i].x, box_min.y + kCheckMark[i].y);
    }
    list.AddPolyline(points.data(), static_cast<int>(points.size()),
                     faded(disabled ? kMutedText : kAccent), 0, kCheckWidth);
  }
  list.AddText(font, kBody.size,
               ImVec2(row.Min.x + kLabelOffset, row.Min.y + (size.y - label_size.y) / 2),
               faded(disabled ? kMutedText : kText), shown.data(), shown.data() + shown.size());
  hand_cursor_while(hovered);
  return clicked;
}

}  // namespace

bool tick_box(bool& ticked, std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  // The ID is hashed from the whole text, hidden part included, while only the shown part is
  // drawn, so boxes with equal visible labels can still be told apart.
  return tick_box_row(ticked, window->GetID(text.data(), text.data() + text.size()),
                      shown_part(text));
}

bool tick_box_named(bool& ticked, std::string_view name, std::string_view id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  return tick_box_row(ticked, window->GetID(id.data(), id.data() + id.size()), name);
}

}  // namespace vandu::ui::kit
