/*
 * Keeps one append descriptor per AppendFile, passed on by moves and closed by the last holder.
 * Each append looks up the current size, lets the callback pick the text, and issues a single
 * write. The descriptor stays with the opened file when the name changes hands, which is why is_at
 * compares the two.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vandu::platform {

[[nodiscard]] std::expected<AppendFile, OsError> AppendFile::open(
    const std::filesystem::path& path) {
  int fd = -1;
  do {
    // O_NONBLOCK: a named pipe planted at the name must not hold the open up; it is refused.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  // Takes ownership before the checks, so that the early returns below close the descriptor.
  AppendFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OsError::from_errno(EINVAL));
  }
  return file;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Device and inode together identify a file. lstat looks at a link itself, so a link put at the
// name gives false, as does a failure of either call.
bool AppendFile::is_at(const std::filesystem::path& path) const {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

[[nodiscard]] std::expected<void, OsError> AppendFile::append_by_size(const AppendChoice& choose) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  // The view is used after the callback returns, so its characters must outlive the call.
  const std::string_view text = choose(static_cast<std::uint64_t>(st.st_size));
  if (text.empty()) {
    return {};
  }
  ssize_t n = -1;
  do {
    n = ::write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return std::unexpected(OsError::last());
  }
  // The part already written stays in the file; the caller only learns of it through EIO.
  if (static_cast<std::size_t>(n) != text.size()) {
    return std::unexpected(OsError::from_errno(EIO));
  }
  return {};
}

}  // namespace vandu::platform
