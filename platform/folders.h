// The folders that every program agrees on: data folder, user's temporary folder, runtime
// folder for sockets and locks, and the user's profile folder.
//
// Data folder: $LOCALAPPDATA/Vandu when LOCALAPPDATA is set and not empty, else
// $XDG_DATA_HOME/Vandu, else $HOME/.local/share/Vandu; created 0700 when first needed.
// Temporary folder: $TMPDIR when set and not empty, else $XDG_RUNTIME_DIR, else
// /tmp/vandu-<uid>, created 0700; a $TMPDIR or $XDG_RUNTIME_DIR that is not private (/tmp
// itself, say) holds a private vandu-<uid> of ours instead. Runtime folder:
// $XDG_RUNTIME_DIR/vandu, else /tmp/vandu-<uid>/run. A folder created or reused in a shared
// place is checked with lstat: a directory, not a link, owned by us, without group or other
// bits; otherwise it is refused. The shared place itself must belong to us or to the system,
// and be closed to others' writes or sticky, so that nobody else can remove or replace what we
// make in it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace vandu::platform {

// The data folder's path, without touching the file system.
std::filesystem::path data_folder_path(const Environment& env);
// The data folder, created with mode 0700 (and its parents as needed) when missing, and
// checked as a private folder.
[[nodiscard]] std::expected<std::filesystem::path, OsError> ensure_data_folder(
    const Environment& env);

// The user's temporary folder: the environment's choice when it is a private folder, else a
// private folder of ours created and checked inside it (or inside /tmp). Fails, naming the
// path and the reason, when neither can be had.
[[nodiscard]] std::expected<std::filesystem::path, OsError> user_temp_folder(
    const Environment& env);

// The runtime folder for sockets and locks, created and checked.
[[nodiscard]] std::expected<std::filesystem::path, OsError> runtime_folder(const Environment& env);

// USERPROFILE when set, else HOME, else the password database's home.
std::optional<std::filesystem::path> user_profile_folder(const Environment& env);

// Creates every missing folder on the way to `path` (inclusive) with mode 0700; folders that
// exist are left as they are. A part of the way that is not a folder fails with ENOTDIR.
[[nodiscard]] std::expected<void, OsError> create_folders(const std::filesystem::path& path);

// Removes `path` with everything inside it; links inside are removed, never followed. A path
// that does not exist counts as removed.
[[nodiscard]] std::expected<void, OsError> remove_tree(const std::filesystem::path& path);

// Creates `path` with mode 0700 if it does not exist, then checks it with lstat: a directory,
// not a link, owned by the current user, no group or other permission bits. A folder that
// fails the check is refused with EPERM and a message naming the path and the reason.
[[nodiscard]] std::expected<void, OsError> ensure_private_folder(const std::filesystem::path& path,
                                                                 unsigned expected_uid);

}  // namespace vandu::platform
