/*
 * Lists a folder through a directory stream and unlinks single names; both convert the path with
 * system_path first and return its error if that fails.
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_path.h"

namespace vandu::platform {

[[nodiscard]] std::expected<std::vector<std::string>, OsError> list_folder_names(
    const std::filesystem::path& folder) {
  auto text = system_path(folder);
  if (!text) {
    return std::unexpected(text.error());
  }
  const int fd = ::open(*text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const OsError error = OsError::last();
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only a failure sets errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  // Saved before closedir can overwrite it; a nonzero code drops the names gathered so far, so no
  // partial list is returned.
  const int code = errno;
  ::closedir(dir);
  if (code != 0) {
    return std::unexpected(OsError::from_errno(code));
  }
  return names;
}

[[nodiscard]] std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  auto text = system_path(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (::unlink(*text) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

}  // namespace vandu::platform
