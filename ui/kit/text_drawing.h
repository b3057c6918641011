// Text at any size of any family, measured and painted with the theme's fonts, and the other
// small pieces that the kit's widgets share.
#pragma once

#include <imgui.h>

#include <string_view>

#include "ui/palette.h"
#include "ui/text_styles.h"

namespace vandu::ui::kit {

// The size of `text` (up to any "##" that starts its hidden part); wrapped at `wrap_width`
// when that is above 0.
ImVec2 text_size(TextStyle style, std::string_view text, float wrap_width = 0);

void paint_text(ImDrawList& list, TextStyle style, ImVec2 pos, Rgb colour, std::string_view text,
                float wrap_width = 0);
// As paint_text, but in the colour at full strength even where the items are disabled and the
// rest of them fades.
void paint_unfaded_text(ImDrawList& list, TextStyle style, ImVec2 pos, Rgb colour,
                        std::string_view text);

// The part of a label that is shown: everything before "##".
std::string_view shown_part(std::string_view label);

// Whether the items drawn now are disabled (between BeginDisabled and EndDisabled).
bool items_disabled();

// The pointing hand while `hovered`.
void hand_cursor_while(bool hovered);

}  // namespace vandu::ui::kit
