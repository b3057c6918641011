// Files that hold a key protecting other files (the device key): created once, exclusively, and
// read only while they still belong to this user alone.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// Creates `path` with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, writes `contents` and makes it
// durable. EEXIST when anything (a link included) is already there; a file that could not be
// written whole is removed again.
[[nodiscard]] std::expected<void, OsError> create_key_file(const std::filesystem::path& path,
                                                           std::string_view contents);

// Reads at most `max_bytes` of a key file opened with O_NOFOLLOW: it must be a regular file
// owned by `owner_uid` without group or other permission bits; otherwise it is refused with
// EPERM and a message naming the path and the reason. ENOENT when it does not exist.
[[nodiscard]] std::expected<std::string, OsError> read_key_file(const std::filesystem::path& path,
                                                                unsigned owner_uid,
                                                                std::size_t max_bytes);

}  // namespace vandu::platform
