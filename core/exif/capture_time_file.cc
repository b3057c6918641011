// The capture time of a file on disk: its first bytes, read through the platform layer, scanned
// for EXIF dates. Kept apart from the scan so that the scan builds without the platform layer.
#include "core/exif/capture_time.h"
#include "platform/files.h"

namespace vandu {

std::optional<std::int64_t> capture_time(const std::filesystem::path& path) {
  auto head = platform::read_file_prefix(path, kCaptureTimeScanBytes);
  if (!head) {
    return std::nullopt;
  }
  return exif_capture_time_ms(as_bytes(*head));
}

}  // namespace vandu
