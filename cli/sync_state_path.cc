// The per-folder state file of the command-line client.
#include "cli/sync_state_path.h"

#include <fmt/format.h>

#include "core/crypto/hash.h"
#include "core/sync_engine/paths.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/try.h"

namespace vandu::cli {

[[nodiscard]] std::expected<std::filesystem::path, platform::OsError> sync_state_folder(
    const platform::Environment& env) {
  VANDU_TRY(const std::filesystem::path data, platform::ensure_data_folder(env));
  // The data folder must exist before its "cli" subfolder can be made.
  std::filesystem::path folder = data / "cli";
  VANDU_TRY_VOID(platform::ensure_private_folder(folder, env.user_id()));
  return folder;
}

namespace {

// An empty path names no folder (an unset variable in a script, say), never the current one.
std::filesystem::path absolute_folder(const std::string& local_path) {
  std::filesystem::path folder(local_path);
  if (folder.is_relative() && !folder.empty()) {
    // "Photos" run from /home/u becomes /home/u/Photos. When the current folder cannot be
    // resolved, the path stays relative.
    if (auto current = platform::resolve_path("."); current) {
      folder = *current / folder;
    }
  }
  return folder;
}

// The first 8 bytes of the hash give 16 hexadecimal digits, the same on every run. A change here,
// or to a key below, would leave earlier state and identity files unfound.
std::string digits_of(const std::string& key) {
  const Sha256Digest digest = sha256(as_bytes(key));
  return to_hex(ByteView(digest.data(), 8));
}

}  // namespace

std::filesystem::path sync_state_path(const std::filesystem::path& state_folder,
                                      const std::string& local_path) {
  // Keyed by canonical_path, unlike the identity file, so the two files of one folder may carry
  // different digits.
  const std::string key = canonical_path(absolute_folder(local_path)).string();
  return state_folder / fmt::format("vandu-cli-sync-state-{}.json", digits_of(key));
}

std::filesystem::path named_folder(const std::string& local_path) {
  return normalize_path(absolute_folder(local_path));
}

// Keyed by the folder as named, not by where a link leads: when another folder takes that name,
// the earlier record is still found and the sync command can compare the two.
std::filesystem::path folder_identity_path(const std::filesystem::path& state_folder,
                                           const std::string& local_path) {
  const std::string key = named_folder(local_path).string();
  return state_folder / fmt::format("vandu-cli-sync-folder-{}.json", digits_of(key));
}

}  // namespace vandu::cli
