// The folders whose new names a batch of downloads has yet to make durable. Each download makes
// its file durable and renames it into place; syncing the folder after every rename would cost
// a journal commit per file, so downloads that run side by side note their folder here instead,
// and each noted folder is synced once before anything records those downloads (the state
// file's checkpoints and the end of the batch). A crash before that can lose only renames that
// nothing has recorded yet: the next pass finds those files missing and fetches them again.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/sync_root.h"

namespace vandu {

class FolderSyncs {
 public:
  // Notes the folder (relative to the root; empty for the root) that a rename changed.
  void note(std::string_view folder) VANDU_EXCLUDES(mu_);

  // Syncs every folder noted so far, once each, and forgets them. A folder that cannot be synced
  // is passed over, as a single download passes it over: the files in it are in place and their
  // contents durable.
  void sync_noted(platform::SyncRoot& root) VANDU_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;
  std::set<std::string, std::less<>> noted_ VANDU_GUARDED_BY(mu_);
};

}  // namespace vandu
