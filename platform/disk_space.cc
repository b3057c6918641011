// Free space through statvfs, walking up to the nearest folder that exists.
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace vandu::platform {

std::optional<std::uint64_t> disk_free_space(const std::filesystem::path& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(path, error).lexically_normal();
  if (error) {
    return std::nullopt;
  }
  for (;;) {
    struct statvfs fs {};
    if (statvfs(at.c_str(), &fs) == 0) {
      const std::uint64_t blocks = fs.f_bavail;
      const std::uint64_t size = fs.f_frsize;
      if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
        return std::numeric_limits<std::uint64_t>::max();
      }
      return blocks * size;
    }
    // Only a missing part of the way sends the question up; any other failure leaves it open.
    if (errno != ENOENT && errno != ENOTDIR) {
      return std::nullopt;
    }
    std::filesystem::path parent = at.parent_path();
    if (parent == at) {
      return std::nullopt;
    }
    at = std::move(parent);
  }
}

}  // namespace vandu::platform
