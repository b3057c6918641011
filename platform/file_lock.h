// An exclusive advisory lock (flock) on a lock file, held for the object's life: one holder at
// a time, in this process or any other, and a second one is refused at once instead of waiting.
// Used for what must never run twice at the same time (two syncs of one folder, two copies of a
// program).
//
// The lock file is created 0600 with O_CREAT|O_NOFOLLOW|O_CLOEXEC and left in place when the
// lock is released: removing it could let two holders each lock a different file of that name.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/os_error.h"

namespace vandu::platform {

class FileLock {
 public:
  // Takes the lock on `path`, creating the file when it is missing; none when another holder
  // has it. A link at `path` is refused (ELOOP), and so is anything but a regular file (EINVAL).
  [[nodiscard]] static std::expected<std::optional<FileLock>, OsError> try_lock(
      const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vandu::platform
