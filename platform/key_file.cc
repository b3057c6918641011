/*
 * Writes a key file once and reads it back under checks, each call opening and closing its own
 * descriptor. Neither call follows a link at the final name. Reading checks type, owner and mode
 * on the open descriptor, so the file checked is the file read even if the name is swapped
 * meanwhile.
 */
#include "platform/key_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace vandu::platform {

namespace {

OsError refused(const std::filesystem::path& path, std::string_view reason) {
  return OsError::refusal(EPERM,
                          fmt::format("{} is not a private key file: {}", path.string(), reason));
}

}  // namespace

[[nodiscard]] std::expected<void, OsError> create_key_file(const std::filesystem::path& path,
                                                           std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  auto written =
      write_all(fd, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
  if (written && ::fsync(fd) != 0) {
    written = std::unexpected(OsError::last());
  }
  // An earlier write or fsync error is kept in preference to one from close; EINTR is ignored
  // because fsync has already succeeded by then.
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = std::unexpected(OsError::last());
  }
  // O_EXCL means this call made the file. Left behind, it would make the next attempt fail with
  // EEXIST.
  if (!written) {
    ::unlink(path.c_str());
  }
  return written;
}

[[nodiscard]] std::expected<std::string, OsError> read_key_file(const std::filesystem::path& path,
                                                                unsigned owner_uid,
                                                                std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the file type could be
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) {
      return std::unexpected(refused(path, "it is a symbolic link"));
    }
    return std::unexpected(OsError::last());
  }
  struct stat st {};
  std::expected<std::string, OsError> result;
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected(OsError::last());
  } else if (!S_ISREG(st.st_mode)) {
    result = std::unexpected(refused(path, "it is not a regular file"));
  } else if (st.st_uid != owner_uid) {
    result = std::unexpected(refused(path, "it belongs to another user"));
  } else if ((st.st_mode & 077) != 0) {
    // Mode 0600 masked with 077 gives 0 and passes; 0640 leaves 040 and is refused here.
    result = std::unexpected(refused(path, "others can access it"));
  } else {
    // A longer file is cut without an error: 5000 bytes with a max_bytes of 4096 yields the first
    // 4096.
    std::string contents(std::min(static_cast<std::size_t>(st.st_size), max_bytes), '\0');
    auto filled =
        pread_fully(fd, 0, {reinterpret_cast<std::uint8_t*>(contents.data()), contents.size()});
    if (!filled) {
      result = std::unexpected(filled.error());
    } else {
      // Drops the zero padding if the file shrank after fstat.
      contents.resize(*filled);
      result = std::move(contents);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace vandu::platform
