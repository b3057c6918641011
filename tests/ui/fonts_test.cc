/*
 * Checks the glyph advances in a built atlas against the same advances read straight from the font
 * files, so a match shows which file a glyph was drawn from. FaceFile supplies the expected number
 * and atlas_advance the actual one, for the same character and pixel size. The FontsTest cases use
 * the fonts that the toolkit fixture has bound, while the FontsStandInTest cases build an OwnAtlas
 * from missing or broken files and look at the warnings and the faces standing in.
 */
#include "ui/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_truetype.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/font_sources.h"

namespace vandu::ui {
namespace {

// A face's own metrics for one character, read with stb_truetype beside the atlas.
class FaceFile {
 public:
  explicit FaceFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), {});
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
    // A file that could not be opened leaves data_ empty, and the empty test comes first so that
    // stb_truetype never parses a buffer without font bytes. info_ keeps pointing into data_, so
    // data_ must not change afterwards.
    ok_ = !data_.empty() && stbtt_InitFont(&info_, bytes, stbtt_GetFontOffsetForIndex(bytes, 0));
  }
  bool ok() const { return ok_; }
  // Glyph index 0 is the one a font keeps for characters it lacks.
  bool has(int codepoint) const { return stbtt_FindGlyphIndex(&info_, codepoint) != 0; }
  // The file stores advances in font units; the scale for a pixel height turns them into pixels at
  // that size. A character the face lacks gives the advance of glyph 0, so has() must be asked
  // first where that matters.
  float advance(int codepoint, float size) const {
    int advance = 0;
    int bearing = 0;
    stbtt_GetCodepointHMetrics(&info_, codepoint, &advance, &bearing);
    return advance * stbtt_ScaleForPixelHeight(&info_, size);
  }

 private:
  std::string data_;
  stbtt_fontinfo info_{};
  bool ok_ = false;
};

// Looks up without the fallback glyph, whose width could pass for a real one. The -1 for a missing
// glyph matches no advance that the cases expect.
float atlas_advance(const ImFont* font, ImWchar codepoint) {
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(codepoint);
  return glyph == nullptr ? -1 : glyph->AdvanceX;
}

// An atlas of its own, for the files of one case.
struct OwnAtlas {
  ImFontAtlas atlas;
  std::vector<std::string> warnings;
  // Declared after the atlas, so it is destroyed before the atlas it was installed into.
  std::unique_ptr<Fonts> fonts;

  explicit OwnAtlas(const FontFiles& files) {
    fonts = Fonts::install(atlas, files,
                           [this](std::string_view line) { warnings.emplace_back(line); });
  }
};

using FontsTest = testing::ToolkitTest;

TEST_F(FontsTest, EachFamilyDrawsWithItsOwnFaceFirst) {
  EXPECT_TRUE(install_warnings().empty());
  const FontFiles files = installed_font_files();
  struct Case {
    FontFamily family;
    float size;
    // A reference into files, which therefore has to outlive the table.
    const std::filesystem::path& file;
    ImWchar letter;
  };
  const Case cases[] = {
      {FontFamily::Proportional, 14, files.regular, 'a'},
      {FontFamily::Proportional, 12.5f, files.regular, 'W'},
      {FontFamily::Medium, 22, files.medium, 'a'},
      {FontFamily::Medium, 14, files.medium, 'W'},
      {FontFamily::Display, 21, files.display, 'V'},
      {FontFamily::Monospace, 13, files.monospace, 'm'},
  };
  for (const Case& c : cases) {
    const FaceFile face(c.file);
    ASSERT_TRUE(face.ok()) << c.file;
    // The size goes into both sides: a font of another size from the right file would give a
    // different advance and fail too.
    EXPECT_NEAR(atlas_advance(bound_fonts().get(c.family, c.size), c.letter),
                face.advance(c.letter, c.size), 0.01)
        << c.file << " at " << c.size;
    EXPECT_TRUE(bound_fonts().has_own_face(c.family));
  }
  // The two weights differ, so the comparison above tells them apart.
  EXPECT_NE(FaceFile(files.regular).advance('a', 22), FaceFile(files.medium).advance('a', 22));
}

// Each row names a face that lacks the glyph and the one expected to draw it. Both are checked
// against the files first, so that other font files with different coverage fail on the premise
// and not on the atlas.
TEST_F(FontsTest, AGlyphAFaceLacksComesFromTheFacesAfterIt) {
  const FontFiles files = installed_font_files();
  struct Case {
    FontFamily family;
    float size;
    ImWchar glyph;
    const std::filesystem::path& lacking;
    const std::filesystem::path& drawing;
  };
  const Case cases[] = {
      {FontFamily::Proportional, 13, 0x03E2, files.regular, files.fallback},  // Coptic
      {FontFamily::Medium, 14, 0x0149, files.medium, files.fallback},   // ŉ, in neither weight
      {FontFamily::Display, 21, 0x0132, files.display, files.regular},  // Ĳ
      {FontFamily::Monospace, 13, 0x2190, files.monospace, files.monospace},  // ←, its own
  };
  for (const Case& c : cases) {
    const FaceFile drawing(c.drawing);
    // The arrow's row names one file twice, meaning the face draws it itself, so there is no lack
    // to assert.
    if (c.lacking != c.drawing) {
      ASSERT_FALSE(FaceFile(c.lacking).has(c.glyph)) << c.lacking;
    }
    ASSERT_TRUE(drawing.has(c.glyph)) << c.drawing;
    EXPECT_NEAR(atlas_advance(bound_fonts().get(c.family, c.size), c.glyph),
                drawing.advance(c.glyph, c.size), 0.01)
        << std::hex << c.glyph;
  }
  // Outside texts may be Cyrillic; the window's own texts are Latin.
  EXPECT_NE(bound_fonts().get(kBody)->FindGlyphNoFallback(0x0416), nullptr);
  EXPECT_EQ(bound_fonts().get(kHeading)->FindGlyphNoFallback(0x0416), nullptr);
}

// Equal pointers mean the very same prepared font. For instance, Display at 18 is 2 away from 16
// but 3 away from 21, so it gets 16, and Medium at 60 gets its largest, 22.
TEST_F(FontsTest, ASizeNotPreparedTakesTheNearestOfItsFamily) {
  const Fonts& fonts = bound_fonts();
  EXPECT_EQ(fonts.get(FontFamily::Proportional, 12.4f), fonts.get(FontFamily::Proportional, 12.5f));
  EXPECT_EQ(fonts.get(FontFamily::Medium, 60), fonts.get(FontFamily::Medium, 22));
  EXPECT_EQ(fonts.get(FontFamily::Display, 18), fonts.get(FontFamily::Display, 16));
  EXPECT_EQ(fonts.get(kHeading)->FontSize, 22);
  EXPECT_NE(fonts.get(FontFamily::Medium, 14), fonts.get(FontFamily::Proportional, 14));
  // The body text is the toolkit's default font.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.get(kBody));
}

TEST(FontsStandInTest, AMissingDisplayFaceLeavesTheWordmarkToTheProportionalFamily) {
  platform::testing::TempFolder folder;
  FontFiles files = installed_font_files();
  files.display = folder / "missing.otf";
  OwnAtlas own(files);
  ASSERT_EQ(own.warnings.size(), 1u);
  EXPECT_NE(own.warnings[0].find(files.display.string()), std::string::npos) << own.warnings[0];
  EXPECT_FALSE(own.fonts->has_own_face(FontFamily::Display));
  EXPECT_TRUE(own.fonts->has_own_face(FontFamily::Proportional));
  EXPECT_NEAR(atlas_advance(own.fonts->get(FontFamily::Display, 21), 'V'),
              FaceFile(files.regular).advance('V', 21), 0.01);
}

TEST(FontsStandInTest, AFileThatIsNoFontIsLeftOutLikeAMissingOne) {
  platform::testing::TempFolder folder;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // atlas reads it. The file opens normally and can only be refused for its contents.
  std::ofstream(folder / "Inter-Medium.otf") << "this is not a font\n";
  FontFiles files = installed_font_files();
  files.medium = folder / "Inter-Medium.otf";
  OwnAtlas own(files);
  ASSERT_EQ(own.warnings.size(), 1u);
  EXPECT_NE(own.warnings[0].find("is not a font file"), std::string::npos) << own.warnings[0];
  // Headings fall back to the regular face.
  EXPECT_NEAR(atlas_advance(own.fonts->get(kHeading), 'a'),
              FaceFile(files.regular).advance('a', 22), 0.01);
}

// None of the five paths exists, which gives one warning each. The atlas must still build, and
// every family must return a font that holds plain letters, though none counts as having its own
// face.
TEST(FontsStandInTest, WithNoFontFilesTheToolkitsOwnFontServesEveryFamily) {
  platform::testing::TempFolder folder;
  const FontFiles files{folder / "a", folder / "b", folder / "c", folder / "d", folder / "e"};
  OwnAtlas own(files);
  EXPECT_EQ(own.warnings.size(), 5u);
  EXPECT_TRUE(own.atlas.IsBuilt());
  for (FontFamily family :
       {FontFamily::Proportional, FontFamily::Medium, FontFamily::Display, FontFamily::Monospace}) {
    const ImFont* font = own.fonts->get(family, 14);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
    EXPECT_FALSE(own.fonts->has_own_face(family));
  }
}

}  // namespace
}  // namespace vandu::ui
