// Spacing by moving the layout's cursor.
#include "ui/kit/spacing.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace vandu::ui::kit {

void space(float points) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += points;
  // The space counts towards the content's height, as an item would.
  window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y);
}

ItemSpacingY::ItemSpacingY(float points) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, points));
}

ItemSpacingY::~ItemSpacingY() {
  ImGui::PopStyleVar();
}

}  // namespace vandu::ui::kit
