// Private files: created 0600 and never through a link; the atomic form writes a fresh
// temporary file beside the target, makes it durable and renames it over the target.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.h"
#include "platform/file_system.h"

namespace vandu::platform {

namespace {

// Closes the descriptor when it goes out of scope, unless it was closed explicitly.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now so that a late write error (reported by close) is seen.
  std::expected<void, OsError> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      return std::unexpected(OsError::last());
    }
    return {};
  }

 private:
  int fd_;
};

[[nodiscard]] std::expected<void, OsError> write_text(int fd, std::string_view contents) {
  return write_all(fd, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
}

// Creates (or opens) `path` with mode 0600 and `extra_flags`, writes `contents` and closes it.
[[nodiscard]] std::expected<void, OsError> write_with_flags(const std::filesystem::path& path,
                                                            int extra_flags,
                                                            std::string_view contents) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0600));
  if (!fd.valid()) {
    return std::unexpected(OsError::last());
  }
  if (auto written = write_text(fd.get(), contents); !written) {
    return written;
  }
  return fd.close();
}

// The size of the file open at `fd`; a folder is EISDIR and anything else that is not a
// regular file (a pipe, a device, a socket) is refused.
[[nodiscard]] std::expected<off_t, OsError> regular_file_size(int fd,
                                                              const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(OsError::from_errno(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OsError::refusal(EINVAL, path.string() + " is not a regular file"));
  }
  return st.st_size;
}

}  // namespace

[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return write_private_file_atomically(target, tmp, contents);
}

[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& tmp,
    std::string_view contents) {
  return write_private_file_atomically(local_file_system(), target, tmp, contents);
}

[[nodiscard]] std::expected<void, OsError> rename_file(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

[[nodiscard]] std::expected<void, OsError> remove_file_if_present(
    const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(OsError::last());
  }
  return {};
}

[[nodiscard]] std::expected<void, OsError> write_private_file_in_place(
    const std::filesystem::path& target, std::string_view contents) {
  return write_with_flags(target, O_TRUNC, contents);
}

[[nodiscard]] std::expected<void, OsError> append_private_file(const std::filesystem::path& target,
                                                               std::string_view contents) {
  return write_with_flags(target, O_APPEND, contents);
}

[[nodiscard]] std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return std::unexpected(OsError::last());
  }
  auto size = regular_file_size(fd.get(), path);
  if (!size) {
    return std::unexpected(size.error());
  }
  std::string contents;
  contents.reserve(static_cast<size_t>(*size));
  if (auto read = read_to_end(fd.get(), contents); !read) {
    return std::unexpected(read.error());
  }
  return contents;
}

[[nodiscard]] std::expected<std::string, OsError> read_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes) {
  // As in read_file, O_NONBLOCK keeps a named pipe from blocking the open; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return std::unexpected(OsError::last());
  }
  auto size = regular_file_size(fd.get(), path);
  if (!size) {
    return std::unexpected(size.error());
  }
  // What the file holds when it is opened; bytes appended later are not waited for.
  std::string contents(std::min(static_cast<std::size_t>(*size), max_bytes), '\0');
  auto filled =
      pread_fully(fd.get(), 0, {reinterpret_cast<std::uint8_t*>(contents.data()), contents.size()});
  if (!filled) {
    return std::unexpected(filled.error());
  }
  contents.resize(*filled);
  return contents;
}

}  // namespace vandu::platform
