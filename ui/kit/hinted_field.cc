// The one-line field: the toolkit's editor with the kit's margins and outline.
#include "ui/kit/hinted_field.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "ui/kit/field_outline.h"

namespace vandu::ui::kit {

// Runs the toolkit's editor on the string with the margins pushed as frame padding, then outlines
// the rectangle the editor took.
bool hinted_field(std::string_view id, std::string& text, const HintedFieldLook& look) {
  const std::string label = "##" + std::string(id);
  const std::string hint(look.hint);
  ImGui::SetNextItemWidth(look.width > 0 ? look.width : ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(look.margin_x, look.margin_y));
  const bool changed = ImGui::InputTextWithHint(label.c_str(), hint.c_str(), &text);
  ImGui::PopStyleVar();
  // These queries refer to the last item, so no other item may come between the editor and this
  // call.
  outline_field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemHovered(),
                ImGui::IsItemActive());
  return changed;
}

float hinted_field_height(const HintedFieldLook& look) {
  // Must be called with the font the field will use: size 14 and margin_y 7 give 28.
  return ImGui::GetFontSize() + 2 * look.margin_y;
}

}  // namespace vandu::ui::kit
