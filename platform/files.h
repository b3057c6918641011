// Files that hold keys, tokens or the user's file names: created 0600, never by truncating a
// name that may already exist, written to a temporary name and moved into place.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// Writes `contents` to `target` crash-safely: removes a leftover `<target>.tmp`, creates it
// with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, writes, fsyncs, renames it over the target and
// fsyncs the folder. On failure the temporary file is removed and the target is untouched.
[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    const std::filesystem::path& target, std::string_view contents);

// The same, with the temporary file at `tmp` (which must lie in the target's folder) for files
// whose temporary name is not "<target>.tmp".
[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& tmp,
    std::string_view contents);

// Moves `from` to `to` within one file system, replacing whatever `to` names (rename(2)).
[[nodiscard]] std::expected<void, OsError> rename_file(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Removes the name `path` (a link itself, never what it points to); a name that is already
// gone counts as removed. A folder is refused (EISDIR).
[[nodiscard]] std::expected<void, OsError> remove_file_if_present(
    const std::filesystem::path& path);

// Writes `contents` into `target` in place (created 0600 when missing, O_NOFOLLOW, truncated).
[[nodiscard]] std::expected<void, OsError> write_private_file_in_place(
    const std::filesystem::path& target, std::string_view contents);

// Appends to `target` (created 0600 when missing, O_NOFOLLOW).
[[nodiscard]] std::expected<void, OsError> append_private_file(const std::filesystem::path& target,
                                                               std::string_view contents);

// The whole contents of a regular file; ENOENT when it does not exist.
[[nodiscard]] std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

// At most the first `max_bytes` bytes of a regular file (all of it when it is shorter), read in
// one pass. Links are followed; anything but a regular file is refused as by read_file.
[[nodiscard]] std::expected<std::string, OsError> read_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vandu::platform
