// Where the command-line client keeps the last-synced state of a folder between runs: in the
// user's private temporary folder, one state file per synced folder, so that a pass over one
// folder never reads another folder's entries (which would take that folder's files for
// deleted ones). The remote cache lies beside each state file.
#pragma once

#include <filesystem>
#include <string>

namespace vandu::cli {

// "vandu-cli-sync-state-{16 hex digits}.json" in `temp_folder`, the digits being the start of
// the SHA-256 of the folder's absolute path with its existing part resolved through links.
std::filesystem::path sync_state_path(const std::filesystem::path& temp_folder,
                                      const std::string& local_path);

}  // namespace vandu::cli
