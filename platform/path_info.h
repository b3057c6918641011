// Read-only questions about a path on disk: whether an entry exists under that name, and the
// path that it resolves to once every link is followed. Nothing here creates or changes
// anything.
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

// The absolute path with every link, "." and ".." resolved through the file system
// (realpath). The path must exist.
std::expected<std::filesystem::path, OsError> resolve_path(const std::filesystem::path& path);

}  // namespace vandu::platform
