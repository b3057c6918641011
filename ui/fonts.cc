// Loading the font files and building the toolkit's atlas from them.
#include "ui/fonts.h"

#include <fmt/format.h>
#include <imgui.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/internal_error.h"

namespace vandu::ui {

namespace {

// The glyphs of the window's own texts, and the replacement character that stands for anything
// else.
constexpr std::array<ImWchar, 7> kLatinGlyphs{
    0x0020, 0x017F,  // Latin-1 and Latin Extended-A
    0x2000, 0x206F,  // general punctuation
    0xFFFD, 0xFFFD,  // the replacement character
    0,
};

// The glyphs of texts from outside: Latin, Greek and Cyrillic with their punctuation and the
// common symbols.
constexpr std::array<ImWchar, 21> kWideGlyphs{
    0x0020, 0x024F,  // Latin with its extensions
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20BF,  // currency signs
    0x2100, 0x214F,  // letter-like symbols
    0x2190, 0x21FF,  // arrows
    0x25A0, 0x25FF,  // geometric shapes
    0xFFFD, 0xFFFD,  // the replacement character
    0,
};

const Fonts* g_bound_fonts = nullptr;

bool is_font(const std::string& data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
  if (offset < 0) {
    return false;
  }
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, bytes, offset) != 0;
}

// The contents of each face's file, or none when it cannot be used; warns once per file.
std::map<FontFace, std::string> read_faces(const FontFiles& files, const Fonts::Warn& warn) {
  std::map<FontFace, std::string> faces;
  for (FontFace face : {FontFace::Regular, FontFace::Medium, FontFace::Display, FontFace::Fallback,
                        FontFace::Monospace}) {
    const std::filesystem::path& path = files.of(face);
    auto data = platform::read_file(path);
    if (!data) {
      warn(fmt::format("vandu-ui: cannot read the font file {}: {}; another font stands in",
                       path.string(), data.error().text()));
      continue;
    }
    // The atlas takes sizes as int.
    if (data->size() > static_cast<std::size_t>(INT32_MAX) || !is_font(*data)) {
      warn(fmt::format("vandu-ui: {} is not a font file; another font stands in", path.string()));
      continue;
    }
    faces.emplace(face, std::move(*data));
  }
  return faces;
}

}  // namespace

std::unique_ptr<Fonts> Fonts::install(ImFontAtlas& atlas, const FontFiles& files,
                                      const Warn& warn) {
  if (!atlas.Fonts.empty()) {
    throw platform::InternalError("the font atlas is filled once");
  }
  // The atlas reads the files' bytes while it builds; they live here until then.
  std::map<FontFace, std::string> faces = read_faces(files, warn);
  auto fonts = std::make_unique<Fonts>();
  for (FontFamily family :
       {FontFamily::Proportional, FontFamily::Medium, FontFamily::Display, FontFamily::Monospace}) {
    if (!faces.contains(family_faces(family).front())) {
      fonts->families_without_own_face_.push_back(family);
    }
  }

  for (const FontSize& wanted : prepared_font_sizes()) {
    ImFont* font = nullptr;
    for (FontFace face : family_faces(wanted.family)) {
      auto found = faces.find(face);
      if (found == faces.end()) {
        continue;
      }
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;
      // Two samples across are as sharp as three at these sizes, in two thirds of the atlas.
      config.OversampleH = 2;
      config.MergeMode = font != nullptr;
      std::string& data = found->second;
      font = atlas.AddFontFromMemoryTTF(
          data.data(), static_cast<int>(data.size()), wanted.size, &config,
          wanted.glyphs == GlyphSet::Wide ? kWideGlyphs.data() : kLatinGlyphs.data());
    }
    if (font == nullptr) {
      ImFontConfig config;
      config.SizePixels = wanted.size;
      font = atlas.AddFontDefault(&config);
    }
    fonts->prepared_.push_back({wanted.family, wanted.size, font});
  }

  if (!atlas.Build()) {
    warn("vandu-ui: the fonts could not be prepared; the toolkit's own font stands in");
    atlas.Clear();
    ImFont* font = atlas.AddFontDefault();
    for (Prepared& prepared : fonts->prepared_) {
      prepared.font = font;
    }
    atlas.Build();
  }
  // The glyphs are in the atlas now; the file bytes go with the input data.
  atlas.ClearInputData();
  return fonts;
}

ImFont* Fonts::get(FontFamily family, float size) const {
  const Prepared* best = nullptr;
  for (const Prepared& prepared : prepared_) {
    if (prepared.family == family &&
        (best == nullptr || std::abs(prepared.size - size) < std::abs(best->size - size))) {
      best = &prepared;
    }
  }
  if (best == nullptr) {
    throw platform::InternalError("every font family is prepared");
  }
  return best->font;
}

bool Fonts::has_own_face(FontFamily family) const {
  return std::find(families_without_own_face_.begin(), families_without_own_face_.end(), family) ==
         families_without_own_face_.end();
}

void bind_fonts(const Fonts* fonts) {
  g_bound_fonts = fonts;
}

const Fonts& bound_fonts() {
  if (g_bound_fonts == nullptr) {
    throw platform::InternalError("the widget kit draws only once fonts are bound");
  }
  return *g_bound_fonts;
}

}  // namespace vandu::ui
