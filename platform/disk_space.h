// The free space of the disk that holds a path, as the user may use it: what a download must
// fit in. Asked before each download by the sync pass, through the free-space function that its
// caller hands it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vandu::platform {

// The bytes available to this user (statvfs f_bavail × f_frsize, so the blocks kept for the
// system do not count) on the file system of `path`, or of its nearest existing parent when
// the path does not exist yet. None when it cannot be told.
std::optional<std::uint64_t> disk_free_space(const std::filesystem::path& path);

}  // namespace vandu::platform
