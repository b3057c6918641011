// Text items: a label of any style and colour, and the two labels every screen uses.
#pragma once

#include <string_view>

#include "ui/palette.h"
#include "ui/text_styles.h"

namespace vandu::ui::kit {

enum class Wrap : bool { No, ToAvailableWidth };

void label(std::string_view text, TextStyle style, Rgb colour, Wrap wrap = Wrap::No);

// A caption over a group of items: medium weight at 13 in muted text.
void section_label(std::string_view text);

// An explanation under an item: 12.5 in muted text, wrapped to the available width.
void hint_label(std::string_view text);

}  // namespace vandu::ui::kit
