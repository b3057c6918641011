// Single-line text fields bound to a string or to a secret, with inner margins, a hint shown
// while empty and the theme's outline by state. A form is submitted from the keyboard when one of
// its fields is left in a frame in which Enter was pressed; the field tells so. A secret's field
// keeps no undo history, and the toolkit's own copies of what was typed are wiped once the field is
// left.
#pragma once

#include <string>
#include <string_view>

#include "ui/secret_text.h"

namespace vandu::ui::kit {

struct FieldLook {
  std::string_view hint = {};
  float width = 0;  // the available width when 0
  float margin_x = 10;
  float margin_y = 7;
};

struct FieldResponse {
  bool changed = false;
  bool submitted = false;  // left with Enter
};

// `label` names the field (it is not drawn; a hidden "##" part tells equal labels apart).
FieldResponse text_field(std::string_view label, std::string& text, float width);

// The same for a secret; with `hide_characters` every character shows as a bullet.
FieldResponse secret_field(std::string_view label, SecretText& text, bool hide_characters,
                           float width);

// A field of the given look; true in a frame in which the text changed.
bool text_field(std::string_view id, std::string& text, const FieldLook& look);

// The height of a field of the look, for items that stand beside it.
float text_field_height(const FieldLook& look);

// The next field drawn takes the keyboard focus.
void focus_next_field();

}  // namespace vandu::ui::kit
