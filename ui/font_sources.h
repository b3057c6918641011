// Where the window's faces come from: the font files (from Debian's font packages), the order in
// which each family merges them (the first face that has a glyph draws it), and the sizes at
// which every family is prepared for the screens.
#pragma once

#include <filesystem>
#include <span>

#include "ui/text_styles.h"

namespace vandu::ui {

enum class FontFace : std::uint8_t {
  Regular,    // the text face
  Medium,     // its medium weight
  Display,    // the wordmark's geometric face
  Fallback,   // a face with wide coverage for every glyph the others lack
  Monospace,  // a fixed-width face
};

struct FontFiles {
  std::filesystem::path regular;
  std::filesystem::path medium;
  std::filesystem::path display;
  std::filesystem::path fallback;
  std::filesystem::path monospace;

  const std::filesystem::path& of(FontFace face) const;
};

// The files of fonts-inter, fonts-league-spartan and fonts-dejavu-core.
FontFiles installed_font_files();

// The faces of a family in merging order.
std::span<const FontFace> family_faces(FontFamily family);

// Which characters a prepared font holds: the window's own texts are Latin; texts that come
// from outside (file names, the service's messages, the e-mail address) may be in any script.
enum class GlyphSet : std::uint8_t { Latin, Wide };

struct FontSize {
  FontFamily family;
  float size;
  GlyphSet glyphs;
};

// Every family and size the screens draw with; the first is the toolkit's default font.
std::span<const FontSize> prepared_font_sizes();

}  // namespace vandu::ui
