// A card: a filled, outlined, rounded box as wide as the available width and as high as what is
// drawn inside it, with inner margins. The toolkit has no box of automatic height, so the card
// paints its background once its content is laid out (on a layer beneath it), and narrows the
// content region meanwhile so that wrapped text and full-width items keep to the margins.
//
//   { kit::Card card(kit::kPlainCard); kit::hint_label("..."); }
#pragma once

#include <imgui.h>

#include "ui/palette.h"

namespace vandu::ui::kit {

struct CardLook {
  Rgb fill;
  Rgb outline;
  float outline_width = 1;
  float rounding = 8;
  float margin_x = 16;
  float margin_y = 14;
};

// The card of the screens: surface fill, border outline.
inline constexpr CardLook kPlainCard{kSurface, kBorder};

class Card {
 public:
  explicit Card(const CardLook& look);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  CardLook look_;
  ImDrawListSplitter layers_;
  ImDrawList* list_ = nullptr;
  ImVec2 top_left_;
  float width_ = 0;
  float saved_content_right_ = 0;
  float saved_work_right_ = 0;
  bool drawn_ = false;
};

}  // namespace vandu::ui::kit
