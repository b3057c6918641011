// The card's two layers: content above, background painted beneath it at the end.
#include "ui/kit/card.h"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/imgui_colour.h"

namespace vandu::ui::kit {

namespace {

// The constructor splits the window's draw list into two channels and opens a group inset by the
// margins. The destructor measures that group, paints the box on the lower channel and merges the
// two. Both work on the current window, so a card must be destroyed in the window where it was
// made.
constexpr int kBackgroundLayer = 0;
constexpr int kContentLayer = 1;

}  // namespace

Card::Card(const CardLook& look) : look_(look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return;
  }
  drawn_ = true;
  list_ = window->DrawList;
  top_left_ = window->DC.CursorPos;
  // At least both margins wide, so that inner_right never falls left of where the content starts:
  // with margin_x 16 the least width is 32.
  width_ = std::max(ImGui::GetContentRegionAvail().x, 2 * look_.margin_x);
  layers_.Split(list_, 2);
  layers_.SetCurrentChannel(list_, kContentLayer);

  ImGui::SetCursorScreenPos(ImVec2(top_left_.x + look_.margin_x, top_left_.y + look_.margin_y));
  ImGui::BeginGroup();
  saved_content_right_ = window->ContentRegionRect.Max.x;
  saved_work_right_ = window->WorkRect.Max.x;
  const float inner_right = top_left_.x + width_ - look_.margin_x;
  window->ContentRegionRect.Max.x = inner_right;
  window->WorkRect.Max.x = inner_right;
}

Card::~Card() {
  if (!drawn_) {
    return;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->ContentRegionRect.Max.x = saved_content_right_;
  window->WorkRect.Max.x = saved_work_right_;
  ImGui::EndGroup();
  // The lower bound keeps the top margin even without content, so an empty card with margin_y 14
  // is 28 high.
  const float content_bottom = std::max(ImGui::GetItemRectMax().y, top_left_.y + look_.margin_y);
  const ImVec2 bottom_right(top_left_.x + width_, content_bottom + look_.margin_y);

  layers_.SetCurrentChannel(list_, kBackgroundLayer);
  list_->AddRectFilled(top_left_, bottom_right, faded(look_.fill), look_.rounding);
  list_->AddRect(top_left_, bottom_right, faded(look_.outline), look_.rounding, 0,
                 look_.outline_width);
  layers_.Merge(list_);

  // The card is one item of its own size; the group inside it is already laid out.
  ImGui::SetCursorScreenPos(top_left_);
  ImGui::ItemSize(ImVec2(width_, bottom_right.y - top_left_.y));
  ImGui::ItemAdd(ImRect(top_left_, bottom_right), 0);
}

}  // namespace vandu::ui::kit
