// Placeholder until the inotify watcher lands: no watcher, so the runner relies on timed checks.
#include "syncd/folder_watcher.h"

namespace vandu {

std::unique_ptr<FolderWatcher> start_watcher(const std::filesystem::path&, SharedFlag, SharedFlag,
                                             const LogFunction& log) {
  log("folder watcher unavailable (not built); timed checks only until the folder is back");
  return nullptr;
}

}  // namespace vandu
