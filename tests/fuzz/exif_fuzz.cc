// libFuzzer target for the EXIF capture-time scan: any input must be scanned without a fault
// and give either 0 or a moment from 1971 to 9999.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/exif/capture_time.h"

namespace {

constexpr std::int64_t kFirstMoment = 31536000000;     // 1971-01-01 00:00:00
constexpr std::int64_t kLastMoment = 253402300800000;  // 10000-01-01 00:00:00, exclusive

std::size_t position(const std::uint8_t* bytes) {
  return static_cast<std::size_t>(bytes[0]) | static_cast<std::size_t>(bytes[1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vandu::ByteView bytes(data, size);
  const std::int64_t ms = vandu::exif_capture_time_ms(bytes);
  if (ms != 0 && (ms < kFirstMoment || ms >= kLastMoment)) {
    std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size < 24 ? size : 24);
  if (auto parsed = vandu::parse_exif_datetime(text);
      parsed && (*parsed < kFirstMoment || *parsed >= kLastMoment)) {
    std::abort();
  }

  // The tag reader on its own, at a TIFF start and entry position taken from the input.
  if (size >= 5) {
    (void)vandu::exif_ascii_tag(bytes, position(data), position(data + 2), data[4] & 1);
  }
  return 0;
}
