/*
 * Makes pictures in memory, carries them to and from encoded files through gdk-pixbuf, and builds
 * by hand the PNG and JPEG bytes that an encoder would not produce on request. Picture holds 4
 * bytes per pixel without row padding, while a pixbuf has 3 or 4 channels and may pad its rows, so
 * both directions copy pixel by pixel. The hand-made files are byte strings with explicit lengths,
 * since they contain zero bytes.
 */
#include "tests/support/test_pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>

namespace vandu::testing {
namespace {

// The caller owns the returned pixbuf and has to release it with g_object_unref.
GdkPixbuf* to_pixbuf(const Picture& picture) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, picture.alpha, 8, picture.width, picture.height);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so y has to be multiplied by the stride: 5 pixels of 3 channels are 15
  // bytes, but the row may take 16.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The source steps by 4 whatever the channel count: in a picture 10 wide, pixel (3, 2)
        // starts at byte (2 * 10 + 3) * 4 = 92. With 3 channels, c stops at 2 and the alpha byte
        // is skipped.
        pixels[y * stride + x * channels + c] = static_cast<guint8>(
            picture.pixels[static_cast<std::size_t>(y * picture.width + x) * 4 + c]);
      }
    }
  }
  return pixbuf;
}

// Big-endian, the byte order of PNG: 13 becomes 00 00 00 0D.
std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One PNG chunk with its length and checksum.
std::string png_chunk(const std::string& type, const std::string& data) {
  // The checksum covers the type and the data, but not the length.
  const std::string body = type + data;
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : body) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied just when a 1 is shifted out.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  // The length counts the data alone: an IHDR chunk says 13 although its body is 17 bytes with the
  // type.
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~crc);
}

}  // namespace

// There is no bounds check: x and y have to lie inside the picture.
Rgba Picture::at(int x, int y) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(pixels.data()) +
                  static_cast<std::size_t>(y * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Picture solid_picture(int width, int height, Rgba colour, bool alpha) {
  Picture picture{width, height, alpha, {}};
  picture.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) {
    picture.pixels += static_cast<char>(colour.r);
    picture.pixels += static_cast<char>(colour.g);
    picture.pixels += static_cast<char>(colour.b);
    // Without an alpha channel, colour.a is ignored and the pixel is stored opaque.
    picture.pixels += static_cast<char>(alpha ? colour.a : 255);
  }
  return picture;
}

Picture noise_picture(int width, int height, unsigned seed) {
  Picture picture{width, height, false, {}};
  std::mt19937 random(seed);
  picture.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    // Every fourth byte is alpha and stays 255. The standard fixes the output of mt19937, so a
    // seed gives the same picture on every run.
    picture.pixels[i] = static_cast<char>(i % 4 == 3 ? 255 : random() & 0xFF);
  }
  return picture;
}

std::string encode_picture(const Picture& picture, std::string_view format) {
  GdkPixbuf* pixbuf = to_pixbuf(picture);
  gchar* buffer = nullptr;
  gsize size = 0;
  // gdk-pixbuf wants a null-terminated name, which a string_view does not promise.
  const std::string type(format);
  const bool saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type.c_str(), nullptr, nullptr);
  g_object_unref(pixbuf);
  // Copied by size because encoded data contains zero bytes; a failed encoding gives an empty
  // string.
  std::string data = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return data;
}

std::optional<Picture> decode_picture(std::string_view data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()),
                                               data.size(), nullptr);
  // Runs even when the write failed, since a loader has to be closed before its last reference
  // goes. Closing also reports data that ended too early.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf, so the pixels are copied out before the loader is released below.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> picture;
  if (pixbuf != nullptr) {
    Picture out{gdk_pixbuf_get_width(pixbuf),
                gdk_pixbuf_get_height(pixbuf),
                static_cast<bool>(gdk_pixbuf_get_has_alpha(pixbuf)),
                {}};
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const guint8* p = pixels + y * stride + x * channels;
        out.pixels += static_cast<char>(p[0]);
        out.pixels += static_cast<char>(p[1]);
        out.pixels += static_cast<char>(p[2]);
        out.pixels += static_cast<char>(channels == 4 ? p[3] : 255);
      }
    }
    picture = std::move(out);
  }
  g_object_unref(loader);
  return picture;
}

// The size stands in the header alone, so even a huge claim costs 63 bytes: 8 of signature, 25 of
// IHDR, 18 of IDAT and 12 of IEND. The IHDR data ends with bit depth 8 and colour type 6 (RGBA).
std::string png_claiming_size(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5)) +
         png_chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6)) + png_chunk("IEND", "");
}

// The input has to begin with the two-byte start marker, as the segment goes in right behind it;
// with fewer than 2 bytes, substr(2) throws std::out_of_range.
std::string with_exif_orientation(const std::string& jpeg, int orientation) {
  // "Exif\0\0", then a little-endian TIFF header and IFD0 with the one orientation entry.
  std::string exif("Exif\0\0", 6);
  // The offset 8 counts from "II", so the IFD follows this header directly.
  exif += std::string("II*\0\x08\0\0\0", 8);
  exif += std::string("\x01\0", 2);                    // one entry
  exif += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // 0x0112, SHORT, count 1
  // A SHORT fills the first two bytes of the 4-byte value field: orientation 6 is stored as 06 00
  // 00 00.
  exif += static_cast<char>(orientation);
  exif += std::string("\0\0\0", 3);
  exif += std::string("\0\0\0\0", 4);  // no next IFD
  // A JPEG segment length includes its own two bytes but not the marker: 32 bytes of EXIF data
  // give 34, written as 00 22.
  const std::size_t length = exif.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  segment += exif;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace vandu::testing
