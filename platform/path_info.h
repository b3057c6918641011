// Read-only questions about a path on disk: whether an entry exists under that name, what kind
// of entry it is, who owns it, and the path that it resolves to once every link is followed.
// Nothing here creates or changes anything. A path that holds a NUL character names nothing
// here (it is never cut at the NUL).
#pragma once

#include <limits.h>

#include <cstddef>
#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace vandu::platform {

// The longest path, in bytes, that the local file system takes (a longer one is ENAMETOOLONG).
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;

// True when the entry's own metadata can be read (lstat): a link counts as existing even when
// its target does not. Any failure (missing, no permission to search a parent) is false.
bool path_entry_exists(const std::filesystem::path& path);

// What a name on disk is, by its own metadata (lstat): a link is a link, never what it
// points to, and nothing is opened.
enum class EntryKind { Missing, File, Folder, Link, Other };
[[nodiscard]] std::expected<EntryKind, OsError> entry_kind(const std::filesystem::path& path);

// True when the path leads to a folder, links followed (stat). Any failure is false.
bool is_folder(const std::filesystem::path& path);

// True when the path leads to a regular file that this user may run, links followed (stat and
// access). Any failure is false.
bool is_executable_file(const std::filesystem::path& path);

// Who owns what a path leads to, links followed (stat), and whether everyone may write to it
// (the bit for others, as on /tmp, whether or not the sticky bit is set too).
struct Ownership {
  unsigned owner = 0;
  bool everyone_may_write = false;
};
[[nodiscard]] std::expected<Ownership, OsError> ownership(const std::filesystem::path& path);

// The absolute path with every link, "." and ".." resolved through the file system
// (realpath). The path must exist.
[[nodiscard]] std::expected<std::filesystem::path, OsError> resolve_path(
    const std::filesystem::path& path);

}  // namespace vandu::platform
