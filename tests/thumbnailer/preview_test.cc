/*
 * Checks how the bytes of a picture file become a small JPEG, or an error with a reason. The
 * pictures are made in memory, encoded in several formats and handed to make_preview. Where a
 * preview is expected, preview_of decodes the JPEG again, so the tests compare sizes and colours
 * instead of encoded bytes. Files that must be refused go to make_preview directly, and the
 * blending on white and the check for a complete JPEG are tested on their own.
 */
#include "thumbnailer/preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_pictures.h"

namespace vandu {
namespace {

using testing::decode_picture;
using testing::encode_picture;
using testing::noise_picture;
using testing::Picture;
using testing::Rgba;
using testing::solid_picture;

// The decoded preview; fails the test when there is none.
Picture preview_of(const std::string& data) {
  auto jpeg = make_preview(data);
  // The message is evaluated on failure only, so error() is not called on a result that holds a
  // preview.
  EXPECT_TRUE(jpeg) << jpeg.error().reason;
  // EXPECT does not stop the function, so without this return the code below would use a value
  // that is not there.
  if (!jpeg) {
    return {};
  }
  EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
  auto decoded = decode_picture(*jpeg);
  EXPECT_TRUE(decoded);
  return decoded.value_or(Picture{});
}

// Channels of a JPEG's pixel, which may differ from what went in by a few steps.
void expect_near(Rgba got, Rgba want, const char* what) {
  // Alpha is not compared, because a JPEG has none.
  EXPECT_NEAR(got.r, want.r, 4) << what;
  EXPECT_NEAR(got.g, want.g, 4) << what;
  EXPECT_NEAR(got.b, want.b, 4) << what;
}

// Straight means that the channel has not yet been multiplied by alpha. 200 at alpha 128 gives 200
// * 128 / 255 + (255 - 128), about 227.4, so 227.
TEST(PreviewTest, FlattenOnWhiteTakesAlphaAsStraight) {
  struct Case {
    int channel, alpha, white;
  };
  const Case cases[] = {
      {200, 128, 227}, {0, 0, 255},   {255, 0, 255},   {0, 255, 0},
      {100, 255, 100}, {0, 128, 127}, {255, 255, 255}, {255, 128, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        flatten_on_white(static_cast<std::uint8_t>(c.channel), static_cast<std::uint8_t>(c.alpha)),
        c.white)
        << c.channel << "," << c.alpha;
  }
}

// The longer side becomes 400 and the other follows in proportion: 500 x 300 gives 400 x 240. For
// 401 x 100 the short side is 99.75 and rounds to 100; for 20000 x 2 it would be 0.04 and is kept
// at 1.
TEST(PreviewTest, LargePicturesFitThe400Square) {
  struct Case {
    int width, height;
    const char* format;
    int want_width, want_height;
  };
  const Case cases[] = {
      {4000, 3000, "jpeg", 400, 300}, {3000, 4000, "jpeg", 300, 400}, {4000, 3000, "png", 400, 300},
      {401, 100, "png", 400, 100},    {1000, 1000, "bmp", 400, 400},  {800, 600, "tiff", 400, 300},
      {800, 600, "webp", 400, 300},   {500, 300, "avif", 400, 240},   {20000, 2, "png", 400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width));
    const std::string data =
        encode_picture(solid_picture(c.width, c.height, {40, 90, 160, 255}, false), c.format);
    ASSERT_FALSE(data.empty());
    const Picture preview = preview_of(data);
    EXPECT_EQ(preview.width, c.want_width);
    EXPECT_EQ(preview.height, c.want_height);
    // A failed preview comes back with width 0 and has no pixel to read.
    if (preview.width > 0) {
      expect_near(preview.at(preview.width / 2, preview.height / 2), {40, 90, 160, 255}, "colour");
    }
  }
}

TEST(PreviewTest, SmallPictureIsNotScaledUp) {
  const Picture preview =
      preview_of(encode_picture(solid_picture(120, 80, {10, 200, 30, 255}, false), "png"));
  EXPECT_EQ(preview.width, 120);
  EXPECT_EQ(preview.height, 80);
  expect_near(preview.at(60, 40), {10, 200, 30, 255}, "colour");
}

TEST(PreviewTest, TransparencyIsLaidOnWhite) {
  Picture picture = solid_picture(100, 50, {200, 200, 200, 128}, true);
  for (int y = 0; y < 50; ++y) {
    for (int x = 50; x < 100; ++x) {
      // Four bytes per pixel, with alpha as the fourth. The colour below the clear half stays 200,
      // so white there can only come from the blending.
      picture.pixels[static_cast<std::size_t>(y * 100 + x) * 4 + 3] = 0;  // right half clear
    }
  }
  const Picture preview = preview_of(encode_picture(picture, "png"));
  ASSERT_EQ(preview.width, 100);
  // Both points lie well away from the edge at x = 50, where JPEG compression mixes the two
  // halves.
  expect_near(preview.at(20, 25), {227, 227, 227, 255}, "half transparent");
  expect_near(preview.at(80, 25), {255, 255, 255, 255}, "transparent");
}

// Alpha 0 in every pixel is taken as an unused channel. Laid on white, such a picture would come
// out entirely white.
TEST(PreviewTest, PictureWithoutTransparencyKeepsItsColours) {
  const Rgba colour{10, 120, 200, 0};
  const Picture clear = preview_of(encode_picture(solid_picture(64, 64, colour, true), "png"));
  expect_near(clear.at(32, 32), colour, "alpha 0 everywhere");
  const Picture opaque = preview_of(encode_picture(solid_picture(64, 64, colour, false), "png"));
  expect_near(opaque.at(32, 32), colour, "no alpha channel");
}

TEST(PreviewTest, EmbeddedOrientationIsApplied) {
  const std::string jpeg = encode_picture(solid_picture(800, 200, {1, 2, 3, 255}, false), "jpeg");
  // Orientation 6 means a quarter turn, so 800 x 200 is shown as 200 x 800 and fits the square as
  // 100 x 400.
  const Picture turned = preview_of(testing::with_exif_orientation(jpeg, 6));
  EXPECT_EQ(turned.width, 100);
  EXPECT_EQ(turned.height, 400);
  const Picture upright = preview_of(testing::with_exif_orientation(jpeg, 1));
  EXPECT_EQ(upright.width, 400);
  EXPECT_EQ(upright.height, 100);
}

TEST(PreviewTest, HostileAndForeignFilesGetNoPreview) {
  const std::string noisy_jpeg = encode_picture(noise_picture(800, 600, 1), "jpeg");
  const std::string noisy_png = encode_picture(noise_picture(800, 600, 2), "png");
  const std::string ico = encode_picture(solid_picture(32, 32, {1, 2, 3, 255}, true), "ico");
  struct Case {
    const char* what;
    std::string data;
    std::string reason = "";
  };
  // 20,000 is still accepted, as the 20000 x 2 picture above shows; one more on either side is
  // refused. These PNGs only claim their size, so the refusal has to come from the header.
  const std::string too_large = "larger than 20,000 pixels";
  const Case cases[] = {
      {"empty", ""},
      {"SVG",
       "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
       "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>\n"},
      {"text", "just some words, no picture at all\n"},
      {"icon", ico},
      {"JPEG cut in its pixels", noisy_jpeg.substr(0, noisy_jpeg.size() / 2)},
      {"JPEG cut in its header", noisy_jpeg.substr(0, 300)},
      {"JPEG start marker only", "\xFF\xD8\xFF"},
      {"PNG cut in its pixels", noisy_png.substr(0, noisy_png.size() / 2)},
      {"PNG of 100,000 x 100,000", testing::png_claiming_size(100000, 100000), too_large},
      {"PNG of 20,001 x 10", testing::png_claiming_size(20001, 10), too_large},
      {"PNG of 10 x 20,001", testing::png_claiming_size(10, 20001), too_large},
      {"PNG of 0 x 10", testing::png_claiming_size(0, 10)},
  };
  for (const Case& c : cases) {
    auto preview = make_preview(c.data);
    ASSERT_FALSE(preview) << c.what;
    EXPECT_NE(preview.error().reason.find(c.reason), std::string::npos)
        << c.what << ": " << preview.error().reason;
  }
}

TEST(PreviewTest, JpegCompleteness) {
  const std::string jpeg = encode_picture(noise_picture(64, 48, 3), "jpeg");
  EXPECT_TRUE(jpeg_is_complete(jpeg));
  EXPECT_TRUE(jpeg_is_complete(jpeg + "trailing bytes"));
  // An embedded preview carries an end marker of its own inside its segment.
  const std::string with_app =
      jpeg.substr(0, 2) + std::string("\xFF\xE1\x00\x06\xFF\xD9\xFF\xD9", 8) + jpeg.substr(2);
  // The inserted segment has the length 6, which counts its own two bytes and the two end markers
  // inside. The check has to step over it by that length and not stop at the first FF D9.
  EXPECT_TRUE(jpeg_is_complete(with_app));
  // Ten bytes end right behind the inner end marker, so looking at the last two bytes alone would
  // give the wrong answer.
  EXPECT_FALSE(jpeg_is_complete(with_app.substr(0, 10)));
  // The last two cuts take away the whole end marker and half of it.
  for (std::size_t cut :
       {std::size_t{2}, std::size_t{20}, jpeg.size() / 2, jpeg.size() - 2, jpeg.size() - 1}) {
    EXPECT_FALSE(jpeg_is_complete(jpeg.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(jpeg_is_complete("not a jpeg"));
}

}  // namespace
}  // namespace vandu
