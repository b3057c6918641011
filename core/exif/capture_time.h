// The moment a photo was taken, read from the EXIF data of a JPEG, PNG or WebP file by a small
// bounded scanner: it looks at the first 256 KiB only, knows just enough of the three containers
// and of TIFF to find the two date tags, and never fails: any fault means "no capture time" (0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vandu {

// How much of a file the scan looks at.
inline constexpr std::size_t kCaptureTimeScanBytes = 262144;

// True when the extension (the text after the last '.', ASCII letters compared without regard
// to case) is jpg, jpeg, png or webp: the names whose uploads carry a capture time.
bool has_capture_time_extension(std::string_view name);

// Reads the first kCaptureTimeScanBytes of the file (a second opening of it) and scans them:
// none when the file cannot be opened or read, else exif_capture_time_ms of the bytes.
std::optional<std::int64_t> capture_time(const std::filesystem::path& path);

// Milliseconds since 1970 UTC of DateTimeOriginal (tag 0x9003 of the Exif directory), else of
// DateTime (tag 0x0132 of IFD0), found in the first kCaptureTimeScanBytes of `data`; the
// container is recognised from the bytes. 0 when there is none or anything is malformed.
std::int64_t exif_capture_time_ms(ByteView data);

// The ASCII value of the 12-byte IFD entry at `entry_pos` of the TIFF data that starts at
// `tiff_start`: cut at the first zero byte, decoded as UTF-8 with ill-formed sequences replaced
// by U+FFFD, white space trimmed from both ends. None unless the entry is of type ASCII with a
// count of 1 to 64 and all of it lies inside `data`.
std::optional<std::string> exif_ascii_tag(ByteView data, std::size_t tiff_start,
                                          std::size_t entry_pos, bool big_endian);

// "YYYY:MM:DD HH:MM:SS" (anything after the 19th byte is ignored) read as UTC, in milliseconds
// since 1970. None for another shape, a year before 1971, or a field out of range (the day is
// checked against 1..31 only).
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);

}  // namespace vandu
