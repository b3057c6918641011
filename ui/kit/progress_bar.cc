// The bar as one item of the layout.
#include "ui/kit/progress_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/imgui_colour.h"

namespace vandu::ui::kit {

// Lays the bar out as one item across the available width, then paints the whole track and the
// filled part over it; a clipped bar still takes its space but paints nothing.
void progress_bar(float fraction, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return;
  }
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height);
  const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(box, 0)) {
    return;
  }
  const float rounding = height / 2;
  ImDrawList& list = *window->DrawList;
  list.AddRectFilled(box.Min, box.Max, faded(kField), rounding);
  // On a width of 200, a fraction of 0.25 fills 50 and 1.5 is held to 200, while 0 leaves the
  // track bare.
  const float filled = std::clamp(fraction, 0.0f, 1.0f) * size.x;
  if (filled > 0) {
    list.AddRectFilled(box.Min, ImVec2(box.Min.x + filled, box.Max.y), faded(kStrongAccent),
                       rounding);
  }
}

}  // namespace vandu::ui::kit
