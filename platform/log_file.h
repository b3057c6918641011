// A log file kept open for appending, so that a line is never torn by another writer and can
// still be written when the process is short of descriptors: the file is opened
// O_APPEND|O_NOFOLLOW|O_CLOEXEC (created 0600) once, and each line goes out in one write(),
// straight to the file, so that nothing waits in a buffer when the process ends.
//
// The file can be removed or replaced behind the writer's back (by the user, or by the tidying
// of old logs); `is_at` tells the writer when to open the name afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/os_error.h"

namespace vandu::platform {

// Gives the text to append for a file of `size` bytes (empty: nothing is written).
using AppendChoice = std::function<std::string_view(std::uint64_t size)>;

class AppendFile {
 public:
  // Opens `path` for appending, creating it when missing; anything but a regular file (a link
  // included) is refused.
  [[nodiscard]] static std::expected<AppendFile, OsError> open(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Whether `path` still names this file: false once it was removed, renamed or replaced.
  bool is_at(const std::filesystem::path& path) const;

  // Asks `choose` what to write for the file's size as it is now, and writes that with one
  // write() call. A short write is not completed by a second one, so that lines of concurrent
  // writers never interleave.
  [[nodiscard]] std::expected<void, OsError> append_by_size(const AppendChoice& choose);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vandu::platform
