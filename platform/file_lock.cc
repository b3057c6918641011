/*
 * Ties an flock lock to an open descriptor, so that closing the descriptor releases it. Each
 * try_lock opens the file anew, which is why two calls in one process conflict as well.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vandu::platform {

[[nodiscard]] std::expected<std::optional<FileLock>, OsError> FileLock::try_lock(
    const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK: a named pipe planted at the name must not hold the open up; it is refused.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  // Owns fd from here on, so each early return below closes it.
  FileLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OsError::from_errno(EINVAL));
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Another holder is an expected outcome, given as an empty optional rather than an error.
    if (errno == EWOULDBLOCK) {
      return std::optional<FileLock>();
    }
    return std::unexpected(OsError::last());
  }
  return std::optional<FileLock>(std::move(lock));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    // The lock held before was released above; the source gets -1 so that its destructor closes
    // nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace vandu::platform
