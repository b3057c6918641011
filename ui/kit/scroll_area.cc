// The bounded scroll area over a child region of the toolkit.
#include "ui/kit/scroll_area.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace vandu::ui::kit {

namespace {

constexpr float kUnknownHeight = -1;

}  // namespace

ScrollArea::ScrollArea(std::string_view id, float max_height, float min_height, float width) {
  id_ = ImGui::GetID(id.data(), id.data() + id.size());
  const float content = ImGui::GetStateStorage()->GetFloat(id_, kUnknownHeight);
  // Before the content has been measured once the area takes its bound.
  height_ = std::clamp(content == kUnknownHeight ? max_height : content, min_height,
                       std::max(max_height, min_height));
  // The toolkit floors a region's size; a content a fraction of a point taller would scroll.
  height_ = std::max(std::ceil(height_), 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id_, ImVec2(width, height_), false, ImGuiWindowFlags_NavFlattened);
  ImGui::PopStyleVar();
}

ScrollArea::~ScrollArea() {
  end();
}

bool ScrollArea::end() {
  if (ended_) {
    return overflowed_;
  }
  ended_ = true;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float content = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
  overflowed_ = content > height_ + 0.5f;
  // An area out of sight lays nothing out; it keeps the height it had.
  const bool measured = !window->SkipItems;
  ImGui::EndChild();
  if (measured) {
    ImGui::GetStateStorage()->SetFloat(id_, content);
  }
  return overflowed_;
}

}  // namespace vandu::ui::kit
