/*
 * Gathers folder names in a mutex-guarded set and syncs them later in one batch.
 */
#include "core/sync_engine/folder_syncs.h"

#include <utility>

namespace vandu {

void FolderSyncs::note(std::string_view folder) {
  platform::MutexLock lock(mu_);
  if (!noted_.contains(folder)) {
    noted_.emplace(folder);
  }
}

void FolderSyncs::sync_noted(platform::SyncRoot& root) {
  std::set<std::string, std::less<>> folders;
  {
    // Only the swap happens under the lock, so note() never waits for the disk.
    platform::MutexLock lock(mu_);
    folders = std::exchange(noted_, {});
  }
  for (const std::string& folder : folders) {
    (void)root.sync_folder(folder);
  }
}

}  // namespace vandu
