// The table of font files, family chains and prepared sizes.
#include "ui/font_sources.h"

#include <array>

namespace vandu::ui {

namespace {

// In each chain the first face is the family's own: Fonts::install records a family as lacking its
// own face when that one cannot be used. Later faces only fill in missing glyphs, so the order
// matters. The arrays have static storage, which keeps the spans handed out below valid.
constexpr std::array kProportionalFaces{FontFace::Regular, FontFace::Fallback};
constexpr std::array kMediumFaces{FontFace::Medium, FontFace::Regular, FontFace::Fallback};
constexpr std::array kDisplayFaces{FontFace::Display, FontFace::Regular, FontFace::Fallback};
constexpr std::array kMonospaceFaces{FontFace::Monospace, FontFace::Fallback};

using F = FontFamily;
using G = GlyphSet;
// Fonts::get picks the nearest size within a family, so Medium 16 draws with 15, not 18. On a tie
// the earlier entry wins: Display 18.5 is 2.5 from both 21 and 16 and gets 21. Every family needs
// at least one entry, or Fonts::get throws.
constexpr std::array kPreparedSizes{
    // The body and button text first: it is the default font.
    FontSize{F::Proportional, 14, G::Wide},
    FontSize{F::Proportional, 12, G::Wide},
    FontSize{F::Proportional, 12.5, G::Wide},
    FontSize{F::Proportional, 13, G::Wide},
    FontSize{F::Proportional, 13.5, G::Wide},
    FontSize{F::Medium, 22, G::Latin},
    FontSize{F::Medium, 18, G::Latin},
    FontSize{F::Medium, 15, G::Wide},  // the account's e-mail address
    FontSize{F::Medium, 14, G::Latin},
    FontSize{F::Medium, 13, G::Latin},
    FontSize{F::Display, 21, G::Latin},
    FontSize{F::Display, 16, G::Latin},
    FontSize{F::Monospace, 13, G::Wide},
};

}  // namespace

const std::filesystem::path& FontFiles::of(FontFace face) const {
  switch (face) {
    case FontFace::Regular:
      return regular;
    case FontFace::Medium:
      return medium;
    case FontFace::Display:
      return display;
    case FontFace::Fallback:
      return fallback;
    case FontFace::Monospace:
      return monospace;
  }
  // Reached only by a value outside the enum, since the switch covers each face.
  return regular;
}

// Nothing here checks that the files exist. Fonts::install warns about one it cannot use and goes
// on with the next face of the chain, or with the toolkit's default font when the chain has none
// left.
FontFiles installed_font_files() {
  return {
      .regular = "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
      .medium = "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
      .display = "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-SemiBold.otf",
      .fallback = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      .monospace = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
  };
}

std::span<const FontFace> family_faces(FontFamily family) {
  switch (family) {
    case FontFamily::Proportional:
      return kProportionalFaces;
    case FontFamily::Medium:
      return kMediumFaces;
    case FontFamily::Display:
      return kDisplayFaces;
    case FontFamily::Monospace:
      return kMonospaceFaces;
  }
  return kProportionalFaces;
}

std::span<const FontSize> prepared_font_sizes() {
  return kPreparedSizes;
}

}  // namespace vandu::ui
