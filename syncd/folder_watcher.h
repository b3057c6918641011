// Tells the sync runner that something changed inside its folder, so that a pass follows a
// local edit within seconds instead of waiting for the next timed check. A watcher does not say
// what changed (the pass scans the folder itself); it only raises the runner's `rescan` flag and
// then its `changed` flag, and notes the renames of files, which the pass cannot tell from a
// removal and a new file once the renamed file was changed too. A watcher whose folder goes away
// ends by itself; the runner notices through `alive` and starts a new one later.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/sync_engine/local_renames.h"
#include "platform/folder_events.h"
#include "syncd/log_function.h"
#include "syncd/runner_handle.h"

namespace vandu {

class FolderWatcher {
 public:
  // Stops the watcher and waits for its thread.
  virtual ~FolderWatcher() = default;
  // False once the watcher has ended by itself (its folder was deleted, moved or unmounted).
  virtual bool alive() const = 0;
};

// Starts watching `folder` and everything below it. None, after one log line, when the folder
// cannot be watched.
std::unique_ptr<FolderWatcher> start_watcher(const std::filesystem::path& folder, SharedFlag rescan,
                                             SharedFlag changed, const LogFunction& log);

// What start_watcher starts: one watch per folder of the tree, links and other mounts left out,
// the folders created or moved in later watched as they come. With what tests and benchmarks
// see of it.
class SubtreeWatcher : public FolderWatcher {
 public:
  // Waits until every folder that was there when the watcher started is watched, or the
  // watcher has ended; false when `limit` passes first.
  virtual bool wait_until_watching(std::chrono::milliseconds limit) const = 0;
  // How many folders are watched now, the top one included.
  virtual std::size_t watched_folders() const = 0;
};

// start_watcher on the change notices of `events` (start_watcher opens the system's own),
// noting the renames of files in `renames` when given (start_watcher: the process's table).
std::unique_ptr<SubtreeWatcher> start_subtree_watcher(
    const std::filesystem::path& folder, SharedFlag rescan, SharedFlag changed,
    const LogFunction& log, std::unique_ptr<platform::FolderEvents> events,
    LocalRenames* renames = nullptr);

// How the runner starts its watchers; tests hand in one of their own.
using WatcherFactory = std::function<std::unique_ptr<FolderWatcher>(
    const std::filesystem::path& folder, SharedFlag rescan, SharedFlag changed)>;

}  // namespace vandu
