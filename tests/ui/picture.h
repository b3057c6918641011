// A PNG written by the window's --screenshot, read back for pixel probes.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ui/palette.h"

namespace vandu::ui::testing {

// Holds the decoded image as rows of three bytes per pixel, top row first. Check loaded() before
// probing pixels, because the accessors read the buffer without testing for null.
class Picture {
 public:
  // A file that can't be opened gives an empty string, which fails to decode and leaves the
  // pointer null instead of throwing.
  explicit Picture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    int channels = 0;
    // The final 3 makes the decoder deliver red, green and blue whatever the file holds, which the
    // indexing in at() relies on. The file's own channel count lands in a variable that is not
    // used further.
    pixels_.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                        static_cast<int>(png.size()), &width_, &height_, &channels,
                                        3));
  }
  bool loaded() const { return pixels_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const {
    // Rows follow each other without padding: in a picture 940 wide, (10, 2) starts at byte (2 *
    // 940 + 10) * 3 = 5670. Both coordinates must lie inside the picture.
    const stbi_uc* p = pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {p[0], p[1], p[2]};
  }
  // Pixels within `tolerance` of `colour` in the box from (x0, y0) to (x1, y1), exclusive.
  int count(Rgb colour, int x0, int y0, int x1, int y1, int tolerance = 1) const {
    // A box whose end is not beyond its start counts 0. Otherwise the whole box has to lie within
    // the picture, since it is not clipped.
    int found = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        found += near(at(x, y), colour, tolerance) ? 1 : 0;
      }
    }
    return found;
  }
  // Pixels for which `is` holds in the box from (x0, y0) to (x1, y1), exclusive.
  template <typename Predicate>
  int count_where(Predicate is, int x0, int y0, int x1, int y1) const {
    int found = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        found += is(at(x, y)) ? 1 : 0;
      }
    }
    return found;
  }
  static bool near(Rgb a, Rgb b, int tolerance) {
    // Channels are compared separately: with tolerance 1, (10, 10, 10) is near (11, 9, 10) but not
    // (12, 10, 10).
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
  }

 private:
  // Memory from the decoder has to go back through its own free function, so the pointer carries
  // this deleter.
  struct Free {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
  };
  std::unique_ptr<stbi_uc, Free> pixels_;
  int width_ = 0;
  int height_ = 0;
};

// Returns a result instead of a bool so that a failed expectation names the position and both
// colours.
inline ::testing::AssertionResult pixel_is(const Picture& picture, int x, int y, Rgb colour) {
  const Rgb seen = picture.at(x, y);
  if (Picture::near(seen, colour, 1)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is (" << int(seen.r) << ", " << int(seen.g) << ", "
         << int(seen.b) << "), not (" << int(colour.r) << ", " << int(colour.g) << ", "
         << int(colour.b) << ")";
}

}  // namespace vandu::ui::testing
