// The theme's buttons: each draws its fill, outline and text by its state (idle, hovered,
// pressed), which the toolkit's own button cannot. They return true when clicked. A label may
// carry a hidden "##" part to tell equal labels apart; PushID serves the same end.
#pragma once

#include <string_view>

#include "ui/palette.h"
#include "ui/text_styles.h"

namespace vandu::ui::kit {

inline constexpr float kButtonHeight = 34;

// Strong-accent fill and dark text in the medium face; the given width (or the text's, when
// that is wider); a pointing hand while hovered. Disabled, the fill fades and the text does not.
bool primary_button(std::string_view text, float width);

// The ordinary button at least `width` wide; once that reaches the available width (less 1) it
// is centred in a row of its own. `height` stands beside a field of another height.
bool secondary_button(std::string_view text, float width, float height = kButtonHeight);

// The ordinary button as wide as its text.
bool plain_button(std::string_view text);

// Frameless text in the accent colour; a pointing hand while hovered.
bool link_button(std::string_view text);

// Frameless text of any style and colour, such as a small "Show" at a row's end.
bool text_button(std::string_view text, TextStyle style, Rgb colour);

}  // namespace vandu::ui::kit
