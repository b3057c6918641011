// Small builders for the pictures the capture-time tests scan: a TIFF block with IFD0 and an
// Exif directory in either byte order, wrapped in a JPEG APP1 segment, a PNG "eXIf" chunk or a
// WebP "EXIF" chunk. Only the structure the scan walks is real: pixel data is a few filler
// bytes and PNG CRCs are zero. Header-only so that the fuzz seed writer can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandu::testing {

inline std::string put16(std::uint16_t v, bool big_endian) {
  const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
  return big_endian ? std::string{hi, lo} : std::string{lo, hi};
}

inline std::string put32(std::uint32_t v, bool big_endian) {
  const std::string hi = put16(static_cast<std::uint16_t>(v >> 16), big_endian);
  const std::string lo = put16(static_cast<std::uint16_t>(v & 0xFFFF), big_endian);
  return big_endian ? hi + lo : lo + hi;
}

// One IFD entry; a value of up to four bytes is stored in the entry, a longer one after the
// directories with its offset in the entry.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string value;
};

inline constexpr std::uint16_t kDateTimeTag = 0x0132;
inline constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;

// An ASCII entry holding `text` and its terminating zero.
inline TiffEntry ascii_entry(std::uint16_t tag, std::string_view text) {
  std::string value(text);
  value.push_back('\0');
  return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}

// Header ("II" or "MM", 42, IFD0 at 8), IFD0 with `ifd0` and, when `exif` is not empty, a
// pointer (tag 0x8769) to the Exif directory that follows it; then the long values.
inline std::string tiff_block(std::vector<TiffEntry> ifd0, const std::vector<TiffEntry>& exif,
                              bool big_endian) {
  const auto directory_size = [](std::size_t entries) {
    return static_cast<std::uint32_t>(2 + 12 * entries + 4);
  };
  const std::uint32_t ifd0_size = directory_size(ifd0.size() + (exif.empty() ? 0 : 1));
  const std::uint32_t exif_offset = 8 + ifd0_size;
  if (!exif.empty()) {
    ifd0.push_back({0x8769, 4, 1, put32(exif_offset, big_endian)});
  }
  std::uint32_t data_offset = exif_offset + (exif.empty() ? 0 : directory_size(exif.size()));

  std::string data;
  const auto directory = [&](const std::vector<TiffEntry>& entries) {
    std::string out = put16(static_cast<std::uint16_t>(entries.size()), big_endian);
    for (const TiffEntry& e : entries) {
      out += put16(e.tag, big_endian) + put16(e.type, big_endian) + put32(e.count, big_endian);
      if (e.value.size() <= 4) {
        out += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        out += put32(data_offset + static_cast<std::uint32_t>(data.size()), big_endian);
        data += e.value;
      }
    }
    return out + put32(0, big_endian);
  };
  std::string tiff = std::string(big_endian ? "MM" : "II") + put16(42, big_endian) +
                     put32(8, big_endian) + directory(ifd0);
  if (!exif.empty()) {
    tiff += directory(exif);
  }
  return tiff + data;
}

// The usual picture: DateTime in IFD0 and DateTimeOriginal in the Exif directory, each when set.
inline std::string tiff_with_dates(std::optional<std::string_view> date_time,
                                   std::optional<std::string_view> original, bool big_endian) {
  std::vector<TiffEntry> ifd0 = {{0x0112, 3, 1, put16(1, big_endian)}};  // Orientation
  if (date_time) {
    ifd0.push_back(ascii_entry(kDateTimeTag, *date_time));
  }
  std::vector<TiffEntry> exif;
  if (original) {
    exif.push_back(ascii_entry(kDateTimeOriginalTag, *original));
  }
  return tiff_block(ifd0, exif, big_endian);
}

// FF marker, big-endian length (counting itself), payload.
inline std::string jpeg_segment(std::uint8_t marker, std::string_view payload) {
  return std::string{'\xFF', static_cast<char>(marker)} +
         put16(static_cast<std::uint16_t>(payload.size() + 2), true) + std::string(payload);
}

inline std::string jpeg_app1(std::string_view tiff) {
  return jpeg_segment(0xE1, std::string("Exif\0\0", 6) + std::string(tiff));
}

inline std::string jpeg_soi() {
  return "\xFF\xD8";
}

// The start of scan and some entropy-coded bytes, then the end of the image.
inline std::string jpeg_scan() {
  return jpeg_segment(0xDA, std::string_view("\x01\x01\x00", 3)) + "\x12\x34\xFF\xD9";
}

inline std::string jpeg_with_exif(std::string_view tiff) {
  return jpeg_soi() + jpeg_segment(0xE0, std::string("JFIF\0\x01\x01", 7)) + jpeg_app1(tiff) +
         jpeg_scan();
}

// Big-endian length, type, data and a zero CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  return put32(static_cast<std::uint32_t>(data.size()), true) + std::string(type) +
         std::string(data) + std::string(4, '\0');
}

inline std::string png_with_exif(std::string_view tiff, bool exif_after_idat = false) {
  const std::string signature = "\x89PNG\r\n\x1A\n";
  const std::string ihdr = png_chunk("IHDR", std::string(13, '\x01'));
  const std::string exif = png_chunk("eXIf", tiff);
  const std::string idat = png_chunk("IDAT", std::string_view("\x78\x9C\x03\x00", 4));
  const std::string iend = png_chunk("IEND", "");
  return exif_after_idat ? signature + ihdr + idat + exif + iend
                         : signature + ihdr + exif + idat + iend;
}

// Code, little-endian size, data and a pad byte when the size is odd.
inline std::string riff_chunk(std::string_view code, std::string_view data) {
  std::string chunk =
      std::string(code) + put32(static_cast<std::uint32_t>(data.size()), false) + std::string(data);
  if (data.size() % 2 != 0) {
    chunk.push_back('\0');
  }
  return chunk;
}

inline std::string webp_of_chunks(std::string_view chunks) {
  return "RIFF" + put32(static_cast<std::uint32_t>(4 + chunks.size()), false) + "WEBP" +
         std::string(chunks);
}

inline std::string webp_with_exif(std::string_view tiff, bool exif_header) {
  const std::string vp8x = riff_chunk("VP8X", std::string("\x08\0\0\0\0\0\0\0\0\0", 10));
  const std::string exif =
      riff_chunk("EXIF", exif_header ? std::string("Exif\0\0", 6) + std::string(tiff) : tiff);
  const std::string vp8 = riff_chunk("VP8 ", "\x01\x02\x03");
  return webp_of_chunks(vp8x + exif + vp8);
}

}  // namespace vandu::testing
