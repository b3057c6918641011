/*
 * Turns each path into text through system_path, whose refusal ends the query, and then asks the
 * file system afresh. The yes-or-no functions fold every failure into false, while those returning
 * std::expected pass the error on. Nothing is cached, so an answer may be out of date by the time
 * the caller acts on it.
 */
#include "platform/path_info.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/system_path.h"

namespace vandu::platform {

bool path_entry_exists(const std::filesystem::path& path) {
  auto text = system_path(path);
  struct stat st {};
  return text && lstat(*text, &st) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  auto text = system_path(path);
  struct stat st {};
  return text && stat(*text, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
  auto text = system_path(path);
  struct stat st {};
  // The file type is checked as well because access with X_OK also succeeds on a folder that the
  // user may search.
  return text && stat(*text, &st) == 0 && S_ISREG(st.st_mode) && access(*text, X_OK) == 0;
}

[[nodiscard]] std::expected<EntryKind, OsError> entry_kind(const std::filesystem::path& path) {
  auto text = system_path(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  struct stat st {};
  if (lstat(*text, &st) != 0) {
    // ENOENT alone counts as Missing; a path that runs through a plain file, for example, gives
    // ENOTDIR and is returned as an error.
    if (errno == ENOENT) {
      return EntryKind::Missing;
    }
    return std::unexpected(OsError::last());
  }
  if (S_ISREG(st.st_mode)) {
    return EntryKind::File;
  }
  if (S_ISDIR(st.st_mode)) {
    return EntryKind::Folder;
  }
  return S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
}

[[nodiscard]] std::expected<Ownership, OsError> ownership(const std::filesystem::path& path) {
  auto text = system_path(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  struct stat st {};
  if (stat(*text, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  return Ownership{st.st_uid, (st.st_mode & S_IWOTH) != 0};
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> resolve_path(
    const std::filesystem::path& path) {
  auto text = system_path(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(*text, nullptr), &free);
  if (!resolved) {
    return std::unexpected(OsError::last());
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace vandu::platform
