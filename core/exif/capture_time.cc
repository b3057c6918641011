// The EXIF date scan over a buffer. The containers are walked only as far as the first EXIF
// block and the TIFF data only as far as IFD0 and the Exif directory, with fixed limits on how
// far and how many entries are looked at, so that any input costs little.
//
// Every read goes through Reader, which answers "none" for bytes outside the buffer. Positions
// are 64-bit: a position is at most the buffer's size plus a 32-bit value read from it plus a
// few bytes, so no sum can wrap, and a position past the end simply fails the next read.
//
// This file depends on the standard library and ICU only, so that the fuzz target can be built
// from it alone; reading the file lives in capture_time_file.cc.
#include "core/exif/capture_time.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandu {
namespace {

constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagExifDirectory = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint32_t kMaxAsciiCount = 64;
constexpr std::size_t kMaxDirectoryEntries = 300;
constexpr std::uint64_t kEntrySize = 12;

bool equals(ByteView bytes, std::string_view text) {
  return std::ranges::equal(bytes, as_bytes(text));
}

// Bounds-checked access to the scanned bytes.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  std::uint64_t size() const { return data_.size(); }

  // True when the `count` bytes at `pos` lie inside the buffer.
  bool holds(std::uint64_t pos, std::uint64_t count) const {
    return pos <= data_.size() && count <= data_.size() - pos;
  }

  // The `count` bytes at `pos`, or none when they do not all lie inside the buffer.
  std::optional<ByteView> bytes(std::uint64_t pos, std::uint64_t count) const {
    if (!holds(pos, count)) {
      return std::nullopt;
    }
    return data_.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
  }

  std::optional<std::uint16_t> u16(std::uint64_t pos, bool big_endian) const {
    auto b = bytes(pos, 2);
    if (!b) {
      return std::nullopt;
    }
    return load16(*b, big_endian);
  }

  std::optional<std::uint32_t> u32(std::uint64_t pos, bool big_endian) const {
    auto b = bytes(pos, 4);
    if (!b) {
      return std::nullopt;
    }
    return load32(*b, big_endian);
  }

  // True when the bytes at `pos` are inside the buffer and spell `text`.
  bool has_text(std::uint64_t pos, std::string_view text) const {
    auto b = bytes(pos, text.size());
    return b && equals(*b, text);
  }

  // Numbers from the first bytes of `b`, which holds at least 2 (or 4) bytes.
  static std::uint16_t load16(ByteView b, bool big_endian) {
    return big_endian ? static_cast<std::uint16_t>(b[0] << 8 | b[1])
                      : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
  }
  static std::uint32_t load32(ByteView b, bool big_endian) {
    const std::uint32_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    return big_endian ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
  }

 private:
  ByteView data_;
};

// JPEG: the markers after SOI up to the first APP1 "Exif" segment; the TIFF data follows its
// six-byte "Exif\0\0" header. The first scan or the end of the image ends the search.
std::optional<std::uint64_t> jpeg_tiff_start(const Reader& r) {
  std::uint64_t pos = 2;
  while (auto head = r.bytes(pos, 4)) {
    const std::uint8_t marker = (*head)[1];
    if ((*head)[0] != 0xFF) {
      pos += 1;
    } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;  // a marker without a length
    } else if (marker == 0xD9 || marker == 0xDA) {
      return std::nullopt;
    } else if (marker == 0xFF) {
      pos += 1;  // fill byte
    } else if (marker == 0xE1 && r.has_text(pos + 4, "Exif")) {
      return pos + 10;
    } else {
      pos += 2 + Reader::load16(head->subspan(2), true);
    }
  }
  return std::nullopt;
}

// PNG: the chunks before the first IDAT; an "eXIf" chunk's data is the TIFF data. A chunk must
// leave room for a whole chunk header and CRC after it.
std::optional<std::uint64_t> png_tiff_start(const Reader& r) {
  std::uint64_t pos = 8;
  while (auto chunk = r.bytes(pos, 12)) {
    const ByteView type = chunk->subspan(4, 4);
    if (equals(type, "IDAT") || equals(type, "IEND")) {
      return std::nullopt;
    }
    if (equals(type, "eXIf")) {
      return pos + 8;
    }
    pos += std::uint64_t{Reader::load32(*chunk, true)} + 12;
  }
  return std::nullopt;
}

// WebP: the RIFF chunks after the "WEBP" form type; an "EXIF" chunk's data is the TIFF data,
// after an "Exif\0\0" header when the writer put one there. Chunks are padded to an even size.
std::optional<std::uint64_t> webp_tiff_start(const Reader& r) {
  std::uint64_t pos = 12;
  while (auto header = r.bytes(pos, 8)) {
    if (equals(header->first(4), "EXIF")) {
      return r.has_text(pos + 8, "Exif") ? pos + 14 : pos + 8;
    }
    const std::uint64_t size = Reader::load32(header->subspan(4), false);
    pos += 8 + size + size % 2;
  }
  return std::nullopt;
}

// The code points of `raw` (at most kMaxAsciiCount bytes) with ill-formed UTF-8 replaced by
// U+FFFD and white space trimmed from both ends, encoded as UTF-8 again.
std::string decode_trimmed(ByteView raw) {
  std::array<UChar32, kMaxAsciiCount> points{};
  std::size_t count = 0;
  const auto length = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < length && count < points.size();) {
    UChar32 c;
    U8_NEXT_OR_FFFD(raw.data(), i, length, c);
    points[count++] = c;
  }
  std::size_t begin = 0;
  std::size_t end = count;
  while (begin < end && u_isUWhiteSpace(points[begin])) {
    ++begin;
  }
  while (end > begin && u_isUWhiteSpace(points[end - 1])) {
    --end;
  }
  std::string text;
  for (std::size_t k = begin; k < end; ++k) {
    std::array<char, U8_MAX_LENGTH> unit{};
    int32_t written = 0;
    U8_APPEND_UNSAFE(unit.data(), written, points[k]);
    text.append(unit.data(), static_cast<std::size_t>(written));
  }
  return text;
}

std::optional<std::string> ascii_tag(const Reader& r, std::uint64_t tiff, std::uint64_t entry,
                                     bool big_endian) {
  // Tag, type and count first; together they also keep `entry + 8` from wrapping below.
  if (!r.holds(entry, 8) || r.u16(entry + 2, big_endian) != kTypeAscii) {
    return std::nullopt;
  }
  const std::uint32_t count = r.u32(entry + 4, big_endian).value_or(0);
  if (count < 1 || count > kMaxAsciiCount) {
    return std::nullopt;
  }
  std::uint64_t start = entry + 8;  // up to four bytes lie in the entry itself
  if (count > 4) {
    auto offset = r.u32(entry + 8, big_endian);
    if (!offset || !r.holds(tiff, *offset)) {
      return std::nullopt;
    }
    start = tiff + *offset;
  }
  auto raw = r.bytes(start, count);
  if (!raw) {
    return std::nullopt;
  }
  const auto zero = std::ranges::find(*raw, 0);
  return decode_trimmed(raw->first(static_cast<std::size_t>(zero - raw->begin())));
}

// DateTimeOriginal from the last such entry of the Exif directory at `directory`; entries that
// run past the buffer are skipped.
std::optional<std::string> date_time_original(const Reader& r, std::uint64_t tiff,
                                              std::uint64_t directory, bool big_endian) {
  const std::size_t count = r.u16(directory, big_endian).value_or(0);
  std::optional<std::string> found;
  for (std::size_t k = 0; k < std::min(count, kMaxDirectoryEntries); ++k) {
    const std::uint64_t entry = directory + 2 + kEntrySize * k;
    if (!r.holds(entry, kEntrySize)) {
      break;  // so does every later entry
    }
    if (r.u16(entry, big_endian) == kTagDateTimeOriginal) {
      found = ascii_tag(r, tiff, entry, big_endian);
    }
  }
  return found;
}

std::int64_t capture_time_from_tiff(const Reader& r, std::uint64_t tiff) {
  auto header = r.bytes(tiff, 8);
  if (!header || (*header)[0] != (*header)[1] || ((*header)[0] != 'I' && (*header)[0] != 'M')) {
    return 0;
  }
  const bool big_endian = (*header)[0] == 'M';
  if (Reader::load16(header->subspan(2), big_endian) != 42) {
    return 0;
  }
  const std::uint64_t ifd0 = tiff + Reader::load32(header->subspan(4), big_endian);
  const std::size_t count = r.u16(ifd0, big_endian).value_or(0);
  if (count == 0) {
    return 0;
  }

  std::optional<std::string> date_time;
  std::optional<std::uint64_t> exif_directory;
  for (std::size_t k = 0; k < std::min(count, kMaxDirectoryEntries); ++k) {
    const std::uint64_t entry = ifd0 + 2 + kEntrySize * k;
    auto tag = r.u16(entry, big_endian);
    if (!tag) {
      return 0;  // a directory cut short is not trusted, even for a date already read
    }
    if (*tag == kTagDateTime) {
      date_time = ascii_tag(r, tiff, entry, big_endian);
    } else if (*tag == kTagExifDirectory) {
      if (auto offset = r.u32(entry + 8, big_endian)) {
        exif_directory = tiff + *offset;
      }
    }
  }

  std::optional<std::string> original;
  if (exif_directory) {
    original = date_time_original(r, tiff, *exif_directory, big_endian);
  }
  const std::optional<std::string>& text = original ? original : date_time;
  if (!text) {
    return 0;
  }
  return parse_exif_datetime(*text).value_or(0);
}

// A date field: decimal digits after an optional sign.
std::optional<int> date_field(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool in_range(std::optional<int> value, int low, int high) {
  return value && *value >= low && *value <= high;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

bool has_capture_time_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  const std::string_view extension = name.substr(dot + 1);
  return equals_ascii_lower(extension, "jpg") || equals_ascii_lower(extension, "jpeg") ||
         equals_ascii_lower(extension, "png") || equals_ascii_lower(extension, "webp");
}

std::int64_t exif_capture_time_ms(ByteView data) {
  const Reader r(data.first(std::min(data.size(), kCaptureTimeScanBytes)));
  if (r.size() <= 10) {
    return 0;
  }
  std::optional<std::uint64_t> tiff;
  if (data[0] == 0xFF && data[1] == 0xD8) {
    tiff = jpeg_tiff_start(r);
  } else if (r.size() > 24 && data[0] == 0x89 && r.has_text(1, "PNG")) {
    tiff = png_tiff_start(r);
  } else if (r.size() >= 31 && r.has_text(0, "RIFF") && r.has_text(8, "WEBP")) {
    tiff = webp_tiff_start(r);
  }
  return tiff ? capture_time_from_tiff(r, *tiff) : 0;
}

std::optional<std::string> exif_ascii_tag(ByteView data, std::size_t tiff_start,
                                          std::size_t entry_pos, bool big_endian) {
  return ascii_tag(Reader(data), tiff_start, entry_pos, big_endian);
}

std::optional<std::int64_t> parse_exif_datetime(std::string_view text) {
  if (text.size() < 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = date_field(text.substr(0, 4));
  const auto month = date_field(text.substr(5, 2));
  const auto day = date_field(text.substr(8, 2));
  const auto hour = date_field(text.substr(11, 2));
  const auto minute = date_field(text.substr(14, 2));
  const auto second = date_field(text.substr(17, 2));
  if (!in_range(year, 1971, 9999) || !in_range(month, 1, 12) || !in_range(day, 1, 31) ||
      !in_range(hour, 0, 23) || !in_range(minute, 0, 59) || !in_range(second, 0, 60)) {
    return std::nullopt;
  }
  // A day past the month's end (31 February) counts on into the next month.
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                     std::chrono::day{static_cast<unsigned>(*day)}};
  const auto moment = date + hours{*hour} + minutes{*minute} + seconds{*second};
  return duration_cast<milliseconds>(moment.time_since_epoch()).count();
}

}  // namespace vandu
