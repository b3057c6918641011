/*
 * Opens the log anew for each line, lets the caller choose the text from the size found, and
 * writes it once. O_APPEND places the text at the end as it is at the write, even if another
 * writer has added to the file since the size was taken.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vandu::platform {

std::expected<void, OsError> append_line_by_size(const std::filesystem::path& path,
                                                 const AppendChoice& choose) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  std::expected<void, OsError> result;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected(OsError::last());
  } else if (!S_ISREG(st.st_mode)) {
    result = std::unexpected(OsError::from_errno(EINVAL));
  } else {
    // The view must stay valid after the callback returns, since the write below reads from it.
    const std::string_view text = choose(static_cast<std::uint64_t>(st.st_size));
    if (!text.empty()) {
      ssize_t n = -1;
      do {
        n = ::write(fd, text.data(), text.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        result = std::unexpected(OsError::last());
      } else if (static_cast<std::size_t>(n) != text.size()) {
        // The part already written stays in the file; the caller learns of it only as EIO.
        result = std::unexpected(OsError::from_errno(EIO));
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace vandu::platform
