// Where the command-line client keeps the last-synced state of a folder between runs: in the
// folder "cli" of the data folder, one state file per synced folder, so that a pass over one
// folder never reads another folder's entries (which would take that folder's files for
// deleted ones). The remote cache lies beside each state file.
//
// Never in the temporary folder: /tmp is often emptied at every start and $XDG_RUNTIME_DIR at
// every sign-out, and a lost state file brings deleted files back; worse, a state file under a
// name that others can guess, in a folder that others can write to, would let them tell a pass
// which of our files to delete.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace vandu::cli {

// "<data folder>/cli", the data folder and it created 0700 when missing and both checked as
// private folders.
[[nodiscard]] std::expected<std::filesystem::path, platform::OsError> sync_state_folder(
    const platform::Environment& env);

// "vandu-cli-sync-state-{16 hex digits}.json" in `state_folder`, the digits being the start of
// the SHA-256 of the folder's absolute path with its existing part resolved through links.
std::filesystem::path sync_state_path(const std::filesystem::path& state_folder,
                                      const std::string& local_path);

// `local_path` made absolute against the current folder and normalised, with no link resolved:
// the folder as the user names it.
std::filesystem::path named_folder(const std::string& local_path);

// "vandu-cli-sync-folder-{16 hex digits}.json" in `state_folder`: the identity of the folder that
// `local_path` named when it was first synced. Unlike the state file's, the digits are those of
// the path as named (named_folder), so that a link named on the command line and pointed at
// another folder afterwards is found out instead of being taken for a new folder.
std::filesystem::path folder_identity_path(const std::filesystem::path& state_folder,
                                           const std::string& local_path);

}  // namespace vandu::cli
