// Pictures that preview tests make and read back, through gdk-pixbuf: plain colours, a pixel
// pattern, encoding in a given format, and the size and colours of a decoded JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandu::testing {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Picture {
  int width = 0;
  int height = 0;
  bool alpha = false;
  // Row-major pixels, 4 bytes each (alpha 255 when the picture has none).
  std::string pixels;

  Rgba at(int x, int y) const;
};

// A picture of one colour; `alpha` gives it an alpha channel.
Picture solid_picture(int width, int height, Rgba colour, bool alpha);

// A picture of random-looking pixels (which compresses poorly).
Picture noise_picture(int width, int height, unsigned seed);

// The picture encoded as `format` ("png", "jpeg", "bmp", "tiff", "webp", "avif").
std::string encode_picture(const Picture& picture, std::string_view format);

// The picture that `data` holds, decoded by gdk-pixbuf; none when it cannot be.
std::optional<Picture> decode_picture(std::string_view data);

// A PNG whose header claims the given size, followed by the start of its pixel data (enough for
// a decoder to act on the size).
std::string png_claiming_size(std::uint32_t width, std::uint32_t height);

// A JPEG with an EXIF orientation tag (1 to 8) placed right after its start marker.
std::string with_exif_orientation(const std::string& jpeg, int orientation);

}  // namespace vandu::testing
