/*
 * Names a lock file after a hash of the folder's canonical path, then makes one attempt to take it
 * in the runtime folder.
 */
#include "core/sync_engine/folder_lock.h"

#include <fmt/format.h>

#include <span>

#include "core/bytes.h"
#include "core/crypto/hash.h"
#include "core/sync_engine/paths.h"
#include "platform/folders.h"

namespace vandu {

std::string folder_lock_name(const std::filesystem::path& local_path) {
  const std::string canonical = canonical_path(local_path).native();
  const Sha256Digest digest = sha256(as_bytes(canonical));
  // The name is 26 characters (5 + 16 + 5) however long the path is.
  return fmt::format("sync-{}.lock", to_hex(ByteView(digest.data(), 8)));
}

[[nodiscard]] std::expected<platform::FileLock, SyncError> lock_synced_folder(
    const std::filesystem::path& local_path, const platform::Environment& env) {
  auto folder = platform::runtime_folder(env);
  if (!folder) {
    return std::unexpected(SyncError::from_io(std::move(folder.error())));
  }
  const std::filesystem::path path = *folder / folder_lock_name(local_path);
  auto lock = platform::FileLock::try_lock(path);
  if (!lock) {
    platform::OsError error = std::move(lock.error());
    return std::unexpected(SyncError::from_io(platform::OsError::refusal(
        error.code, fmt::format("locking {}: {}", path.string(), error.text()))));
  }
  // An error above means the attempt itself failed; an empty result here means the lock is held
  // elsewhere. The caller owns a returned lock and must keep it for the whole pass.
  if (!*lock) {
    return std::unexpected(SyncError::state(std::string(kFolderBusyText)));
  }
  return std::move(**lock);
}

}  // namespace vandu
