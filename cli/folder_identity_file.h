// The identity of a folder that the command-line client synced, kept in a small file of its own
// in the client's state folder (folder_identity_path), so that the next run of `vandu sync` over
// the same name refuses a link or another folder put in its place. The state file itself keeps
// its form, which the service shares.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/folder_identity.h"
#include "platform/os_error.h"

namespace vandu::cli {

// None when the file does not exist. A file that cannot be read, or that holds anything but an
// identity, is an error that names it, never taken for a folder synced for the first time.
[[nodiscard]] std::expected<std::optional<platform::FolderIdentity>, platform::OsError>
read_folder_identity_file(const std::filesystem::path& path);

// Writes the file crash-safely, 0600, through "<path>.tmp".
[[nodiscard]] std::expected<void, platform::OsError> write_folder_identity_file(
    const std::filesystem::path& path, const platform::FolderIdentity& identity);

}  // namespace vandu::cli
