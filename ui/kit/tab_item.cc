// The side panel's tab over the toolkit's button behaviour.
#include "ui/kit/tab_item.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/imgui_colour.h"
#include "ui/kit/item_locator.h"
#include "ui/kit/text_drawing.h"
#include "ui/text_styles.h"

namespace vandu::ui::kit {

namespace {

// Lays out one row across the available width, lets the toolkit's button behaviour decide hover
// and click, then paints from back to front: fill, marker, focus ring, label. The caller owns the
// selection and passes it in each frame; a click is merely reported.
constexpr float kRounding = 6;
constexpr float kMarkerWidth = 3;
constexpr float kMarkerInset = 8;  // from the row's top and bottom
constexpr float kMarkerRounding = 1.5f;
constexpr float kLabelIndent = 14;
constexpr float kFocusRingWidth = 2;
constexpr TextStyle kSelectedLabel{14, FontFamily::Medium};
constexpr TextStyle kLabel{14, FontFamily::Proportional};

}  // namespace

bool tab_item(std::string_view label, bool selected) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return false;
  }
  // The id hashes the whole label, any "##" part included, so tabs that show the same text can
  // still differ.
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size(ImGui::GetContentRegionAvail().x, kTabHeight);
  const ImRect row(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // The layout moves on before the visibility test, so a clipped row still takes its height,
  // though it is neither noted nor clickable.
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(row, id)) {
    return false;
  }
  note_item(label, row.Min, row.Max, id);
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(row, id, &hovered, &held);

  ImDrawList& list = *window->DrawList;
  if (selected) {
    list.AddRectFilled(row.Min, row.Max, faded(kSelected), kRounding);
    // With a row of 36 and an inset of 8 at both ends, the marker is 20 high.
    list.AddRectFilled(ImVec2(row.Min.x, row.Min.y + kMarkerInset),
                       ImVec2(row.Min.x + kMarkerWidth, row.Max.y - kMarkerInset),
                       faded(kStrongAccent), kMarkerRounding);
  } else if (hovered) {
    list.AddRectFilled(row.Min, row.Max, faded(kHovered), kRounding);
  }
  // IsItemFocused asks about the last item added, so no other item may come between ItemAdd and
  // here.
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) {
    list.AddRect(row.Min, row.Max, faded(kAccent), kRounding, 0, kFocusRingWidth);
  }
  const TextStyle style = selected ? kSelectedLabel : kLabel;
  const ImVec2 text = text_size(style, label);
  paint_text(list, style, ImVec2(row.Min.x + kLabelIndent, row.Min.y + (size.y - text.y) / 2),
             selected ? kBrightText : kText, label);
  hand_cursor_while(hovered);
  return clicked;
}

}  // namespace vandu::ui::kit
