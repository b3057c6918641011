/*
 * Holds one read-only descriptor per InputFile: opening obtains it, a move hands it on and leaves
 * -1 behind, and the destructor closes what is still held. Size, time and bytes are all taken
 * through that descriptor, so they keep describing the opened file even if its path is renamed.
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd_io.h"

namespace vandu::platform {

[[nodiscard]] std::expected<InputFile, OsError> InputFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  return InputFile(fd);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

[[nodiscard]] std::expected<FileMetadata, OsError> InputFile::metadata() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  FileMetadata meta;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.is_regular = S_ISREG(st.st_mode);
  // Floor division, so that a time before 1970 rounds towards the past as well.
  const std::int64_t seconds = st.st_mtim.tv_sec;
  // tv_nsec counts forward from tv_sec, so dropping its remainder rounds down: half a millisecond
  // before 1970 is -1 s and 999500000 ns, giving -1000 + 999 = -1.
  const std::int64_t millis = st.st_mtim.tv_nsec / 1'000'000;
  meta.mtime_ms = seconds * 1000 + millis;
  return meta;
}

[[nodiscard]] std::expected<std::size_t, OsError> InputFile::read_at(
    std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  return pread_fully(fd_, offset, buffer);
}

}  // namespace vandu::platform
