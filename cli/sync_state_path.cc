// The per-folder state file of the command-line client.
#include "cli/sync_state_path.h"

#include <fmt/format.h>

#include "core/crypto/hash.h"
#include "core/sync_engine/paths.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/try.h"

namespace vandu::cli {

// The data folder has to be ensured first, since "cli" is created inside it; a failure of either
// step is returned and no path is given out.
std::expected<std::filesystem::path, platform::OsError> sync_state_folder(
    const platform::Environment& env) {
  VANDU_TRY(const std::filesystem::path data, platform::ensure_data_folder(env));
  std::filesystem::path folder = data / "cli";
  VANDU_TRY_VOID(platform::ensure_private_folder(folder, env.user_id()));
  return folder;
}

std::filesystem::path sync_state_path(const std::filesystem::path& state_folder,
                                      const std::string& local_path) {
  std::filesystem::path folder(local_path);
  if (folder.is_relative()) {
    // A relative path is joined to the current folder, so that "Photos" and its absolute spelling
    // lead to one state file. When the current folder cannot be resolved, the path is used as
    // given.
    if (auto current = platform::resolve_path("."); current) {
      folder = *current / folder;
    }
  }
  const std::string key = canonical_path(folder).string();
  const Sha256Digest digest = sha256(as_bytes(key));
  // Eight bytes of the digest make the 16 hex digits of the name. Changing this count, or how the
  // key is formed, would make later runs miss the state files already saved.
  const std::string hex = to_hex(ByteView(digest.data(), 8));
  return state_folder / fmt::format("vandu-cli-sync-state-{}.json", hex);
}

}  // namespace vandu::cli
