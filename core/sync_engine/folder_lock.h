// One sync of a folder at a time, whichever program runs it. Two passes over one folder at once
// would both upload every new file and leave "(2)" copies behind, so a pass holds an exclusive
// lock for its whole run. The lock lives in the runtime folder and is named after the folder's
// canonical path alone, so that the command-line client and the service, whose state files lie
// in different places, take the same lock for the same folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sync_engine/sync_error.h"
#include "platform/environment.h"
#include "platform/file_lock.h"

namespace vandu {

inline constexpr std::string_view kFolderBusyText = "another sync of this folder is running";

// "sync-{16 hex digits}.lock": the first 8 bytes of the SHA-256 of the folder's canonical path
// (links resolved, letter case kept, since the file systems here tell "Sync" from "sync").
std::string folder_lock_name(const std::filesystem::path& local_path);

// Takes the folder's lock in the runtime folder. State kFolderBusyText when another pass holds
// it; Io when the runtime folder or the lock file cannot be used.
[[nodiscard]] std::expected<platform::FileLock, SyncError> lock_synced_folder(
    const std::filesystem::path& local_path,
    const platform::Environment& env = platform::process_environment());

}  // namespace vandu
