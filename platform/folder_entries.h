// Listing a folder by name and removing single files in it, for folders that the programs own
// (the data folder and its logs), never beneath a synced folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace vandu::platform {

// The names of a folder's entries as the file system holds them (any bytes), without "." and
// "..", in no particular order.
[[nodiscard]] std::expected<std::vector<std::string>, OsError> list_folder_names(
    const std::filesystem::path& folder);

// Removes one name that is not a folder (a link itself, never what it points to); ENOENT when
// nothing is there.
[[nodiscard]] std::expected<void, OsError> remove_file(const std::filesystem::path& path);

}  // namespace vandu::platform
