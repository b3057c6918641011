// The window's fonts in the toolkit's atlas: every family at every size the screens use, each
// face followed by the faces that stand in for its missing glyphs. A font file that is missing
// or unreadable is left out with one line on standard error, and the rest of its family serves
// in its place; a family with no face left uses the toolkit's own font.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/font_sources.h"
#include "ui/text_styles.h"

struct ImFont;
struct ImFontAtlas;

namespace vandu::ui {

class Fonts {
 public:
  using Warn = std::function<void(std::string_view line)>;

  // Adds the families to `atlas` (which must be empty) and builds it. `warn` hears one line per
  // font file that could not be used.
  static std::unique_ptr<Fonts> install(ImFontAtlas& atlas, const FontFiles& files,
                                        const Warn& warn);

  // The family's font prepared at the size nearest to `size` (the kit draws it at `size`).
  ImFont* get(FontFamily family, float size) const;
  ImFont* get(TextStyle style) const { return get(style.family, style.size); }

  // Whether the family's first face is its own (false when that file was left out).
  bool has_own_face(FontFamily family) const;

 private:
  struct Prepared {
    FontFamily family;
    float size;
    ImFont* font;
  };
  std::vector<Prepared> prepared_;
  std::vector<FontFamily> families_without_own_face_;
};

// The fonts the widget kit draws with, bound by the window shell for the life of the toolkit's
// context (and by tests).
void bind_fonts(const Fonts* fonts);
const Fonts& bound_fonts();

}  // namespace vandu::ui
