// The folder watcher on inotify. inotify watches one folder, not a tree, so the watcher keeps a
// table of one watch per folder: it walks the tree on its own thread when it starts (so that
// starting is quick however large the tree), walks every folder created or moved in as its
// notice arrives, and drops the watches of folders moved out. Links and other mounts are never
// entered, as the sync pass never enters them.
//
// Every batch of notices raises `rescan`, then `changed`, once, after the new folders of the
// batch are watched: a file written into a new folder before its watch was added is then
// still followed by a raise, and the pass that the raise brings finds it. The first walk ends
// with a raise for the same reason. A lost queue (overflow) counts as a change and is followed
// by a walk of the whole tree, since folders may have come and gone unseen.
//
// The top folder deleted, moved or unmounted ends the watcher after one last raise. Reaching
// the system's limit of watches is logged once and the watcher keeps what it watches: a watcher
// that ended instead would be started again by the runner every 30 s, walking the whole tree
// and failing again each time, while one that keeps going still reports most changes at once
// and leaves the rest to the timed checks.
#include "syncd/folder_watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/folder_handle.h"
#include "platform/thread.h"

namespace vandu {
namespace {

using platform::FolderEvent;

// Files renamed out of sight (out of the folder, or into an unwatched one) leave halves of
// renames behind; no more than this many wait for their other half.
constexpr std::size_t kHalfRenamesKept = 1024;

std::string join(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// Relative paths in the order of their components, name by name: a folder comes right before
// everything below it, ahead of a sibling whose name merely begins with its own ("real" and
// "real/inner" before "real b" and "real.bak", which plain text order puts in between, since
// ' ' and '.' sort before '/').
struct ByComponents {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return rank(x) < rank(y); });
  }
  // '/' ends a name, so it sorts before every character that a name can hold.
  static int rank(char c) { return c == '/' ? -1 : static_cast<unsigned char>(c); }
};

// The watched folders below the top one, by watch and by path relative to the top folder.
class WatchTable {
 public:
  // Records `watch` at `relative`. Gives the watch that had that path before, if another:
  // its folder went elsewhere unseen, and its watch is to be removed.
  std::optional<int> add(int watch, const std::string& relative) {
    if (auto known = by_watch_.find(watch); known != by_watch_.end()) {
      by_path_.erase(known->second);
      by_watch_.erase(known);
    }
    std::optional<int> displaced;
    if (auto taken = by_path_.find(relative); taken != by_path_.end()) {
      displaced = taken->second;
      by_watch_.erase(taken->second);
      by_path_.erase(taken);
    }
    by_watch_.emplace(watch, relative);
    by_path_.emplace(relative, watch);
    return displaced;
  }

  const std::string* path_of(int watch) const {
    auto found = by_watch_.find(watch);
    return found == by_watch_.end() ? nullptr : &found->second;
  }

  void forget(int watch) {
    if (auto found = by_watch_.find(watch); found != by_watch_.end()) {
      by_path_.erase(found->second);
      by_watch_.erase(found);
    }
  }

  // Removes the folder at `relative` and everything below it; gives their watches.
  std::vector<int> take_subtree(const std::string& relative) {
    std::vector<int> taken;
    const std::string below = relative + "/";
    auto it = by_path_.lower_bound(relative);
    while (it != by_path_.end() && (it->first == relative || it->first.starts_with(below))) {
      taken.push_back(it->second);
      by_watch_.erase(it->second);
      it = by_path_.erase(it);
    }
    return taken;
  }

  std::vector<int> watches() const {
    std::vector<int> all;
    all.reserve(by_watch_.size());
    for (const auto& [watch, path] : by_watch_) {
      all.push_back(watch);
    }
    return all;
  }

  std::size_t size() const { return by_watch_.size(); }

 private:
  std::unordered_map<int, std::string> by_watch_;
  std::map<std::string, int, ByComponents> by_path_;  // a subtree is one range in this order
};

class InotifyWatcher : public SubtreeWatcher {
 public:
  InotifyWatcher(std::filesystem::path folder, SharedFlag rescan, SharedFlag changed,
                 LogFunction log, std::unique_ptr<platform::FolderEvents> events, int top_watch,
                 LocalRenames* renames)
      : folder_(std::move(folder)),
        rescan_(std::move(rescan)),
        changed_(std::move(changed)),
        log_(std::move(log)),
        events_(std::move(events)),
        top_watch_(top_watch),
        renames_(renames) {}

  ~InotifyWatcher() override {
    stopping_.store(true);
    events_->stop();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void start() {
    thread_ = platform::spawn_thread(
        "vandu-watcher", [this] { run(); }, log_);
  }

  bool alive() const override { return alive_.load(); }

  bool wait_until_watching(std::chrono::milliseconds limit) const override {
    std::unique_lock lock(mu_);
    return ready_cv_.wait_for(lock, limit, [this] { return ready_; });
  }

  std::size_t watched_folders() const override { return watched_.load(); }

 private:
  // Ends the watcher however the thread's body ends, an escaped exception included.
  struct EndGuard {
    InotifyWatcher& watcher;
    ~EndGuard() {
      watcher.alive_.store(false);
      watcher.mark_ready();
    }
  };

  void run() {
    EndGuard end{*this};
    watch_tree("", nullptr);
    raise();
    mark_ready();
    std::vector<FolderEvent> events;
    for (;;) {
      events.clear();
      auto waited = events_->wait(events);
      if (!waited || *waited == platform::WaitOutcome::Stopped) {
        return;
      }
      if (!handle(events)) {
        raise();
        return;
      }
    }
  }

  // The two halves of a file's rename (they may come in two batches) go to the table of
  // renames, which the next pass reads: they tell that a file changed meanwhile is the same file.
  void note_file_rename(const std::string& folder, const FolderEvent& event) {
    if (renames_ == nullptr || event.cookie == 0) {
      return;
    }
    if (event.has(FolderEvent::kMovedOut)) {
      if (moved_out_.size() >= kHalfRenamesKept) {
        moved_out_.clear();  // renames out of the folder, whose other half never comes
      }
      moved_out_.insert_or_assign(event.cookie, join(folder, event.name));
    } else if (event.has(FolderEvent::kMovedIn)) {
      if (auto from = moved_out_.find(event.cookie); from != moved_out_.end()) {
        renames_->note(folder_, from->second, join(folder, event.name));
        moved_out_.erase(from);
      }
    }
  }

  // Applies one batch of notices to the table and raises the flags when anything changed;
  // false when the top folder is gone.
  bool handle(const std::vector<FolderEvent>& events) {
    bool changed = false;
    bool overflow = false;
    std::vector<std::string> new_folders;
    for (const FolderEvent& event : events) {
      if (event.has(FolderEvent::kOverflow)) {
        overflow = true;
        changed = true;
        continue;
      }
      std::string folder;
      if (event.watch == top_watch_) {
        if (event.has(FolderEvent::kSelfRemoved) || event.has(FolderEvent::kSelfMoved) ||
            event.has(FolderEvent::kUnmounted) || event.has(FolderEvent::kWatchEnded)) {
          return false;
        }
      } else {
        const std::string* path = table_.path_of(event.watch);
        if (path == nullptr) {
          continue;  // the last notices of a watch that was dropped already
        }
        if (event.has(FolderEvent::kWatchEnded)) {
          table_.forget(event.watch);
          changed = true;
          continue;
        }
        folder = *path;
      }
      changed = true;
      if (!event.name.empty() && !event.has(FolderEvent::kIsFolder)) {
        note_file_rename(folder, event);
        continue;
      }
      if (event.name.empty()) {
        continue;
      }
      const std::string entry = join(folder, event.name);
      if (event.has(FolderEvent::kMovedOut)) {
        for (int watch : table_.take_subtree(entry)) {
          events_->unwatch(watch);
        }
      }
      if (event.has(FolderEvent::kCreated) || event.has(FolderEvent::kMovedIn)) {
        new_folders.push_back(entry);
      }
    }
    if (overflow) {
      std::set<int> seen;
      if (watch_tree("", &seen)) {
        forget_unseen(seen);
      }
    } else {
      for (const std::string& entry : new_folders) {
        watch_tree(entry, nullptr);
      }
    }
    watched_.store(table_.size() + 1);
    if (changed) {
      raise();
    }
    return true;
  }

  // Watches the folder at `top` (relative; empty: the top folder, watched already) and every
  // folder below it that is not a link or another mount. Records the watches it meets in
  // `seen` when given. True when the walk went through the whole tree.
  bool watch_tree(const std::string& top, std::set<int>* seen) {
    auto root = platform::FolderHandle::open(folder_);
    if (!root) {
      return false;
    }
    bool whole = true;
    std::vector<std::string> pending{top};
    while (!pending.empty() && !stopping_.load()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      std::optional<platform::FolderHandle> below;
      if (!relative.empty()) {
        auto opened = root->open_below(relative);
        if (!opened) {
          continue;  // gone, a link, another mount, or not readable: the pass skips it too
        }
        auto watch = events_->watch(*opened);
        if (!watch) {
          if (watch.error().code == ENOSPC) {
            note_watch_limit();
            return false;
          }
          continue;
        }
        if (auto displaced = table_.add(*watch, relative)) {
          events_->unwatch(*displaced);
        }
        watched_.store(table_.size() + 1);
        if (seen != nullptr) {
          seen->insert(*watch);
        }
        below = std::move(*opened);
      }
      const platform::FolderHandle& handle = below ? *below : *root;
      auto listed = handle.list([&](std::string_view name, platform::EntryKind kind) {
        if (kind == platform::EntryKind::Folder) {
          pending.push_back(join(relative, name));
        }
        return !stopping_.load();
      });
      if (!listed) {
        whole = false;
      }
    }
    watched_.store(table_.size() + 1);
    return whole && !stopping_.load();
  }

  // After a whole walk: the watches that it did not meet belong to folders that left the tree
  // while notices were lost.
  void forget_unseen(const std::set<int>& seen) {
    for (int watch : table_.watches()) {
      if (!seen.contains(watch)) {
        table_.forget(watch);
        events_->unwatch(watch);
      }
    }
  }

  void note_watch_limit() {
    if (limit_logged_) {
      return;
    }
    limit_logged_ = true;
    log_(fmt::format(
        "folder watcher is at the system's limit of watched folders "
        "(fs.inotify.max_user_watches) after {} folders; changes in the others are seen by "
        "timed checks only",
        table_.size() + 1));
  }

  // `rescan` before `changed`: a runner woken by `changed` always finds `rescan` set.
  void raise() {
    rescan_->store(true);
    changed_->store(true);
    changed_->notify_all();
  }

  void mark_ready() {
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    ready_cv_.notify_all();
  }

  const std::filesystem::path folder_;
  const SharedFlag rescan_;
  const SharedFlag changed_;
  const LogFunction log_;
  const std::unique_ptr<platform::FolderEvents> events_;
  const int top_watch_;
  LocalRenames* const renames_;

  // The watcher thread's own.
  WatchTable table_;
  // The files renamed away whose other half of the rename has not come yet, by cookie.
  std::unordered_map<std::uint32_t, std::string> moved_out_;
  bool limit_logged_ = false;

  std::atomic<bool> alive_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> watched_{1};
  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  bool ready_ = false;
  std::thread thread_;
};

void log_unavailable(const LogFunction& log, const platform::OsError& error) {
  log(fmt::format("folder watcher unavailable ({}); timed checks only until the folder is back",
                  error.text()));
}

}  // namespace

std::unique_ptr<SubtreeWatcher> start_subtree_watcher(
    const std::filesystem::path& folder, SharedFlag rescan, SharedFlag changed,
    const LogFunction& log, std::unique_ptr<platform::FolderEvents> events, LocalRenames* renames) {
  // The top folder is watched before the thread starts, so that a folder that cannot be watched
  // is told at once; the folders below are the thread's work.
  auto top = platform::FolderHandle::open(folder);
  if (!top) {
    log_unavailable(log, top.error());
    return nullptr;
  }
  auto top_watch = events->watch(*top);
  if (!top_watch) {
    log_unavailable(log, top_watch.error());
    return nullptr;
  }
  auto watcher = std::make_unique<InotifyWatcher>(folder, std::move(rescan), std::move(changed),
                                                  log, std::move(events), *top_watch, renames);
  watcher->start();
  return watcher;
}

std::unique_ptr<FolderWatcher> start_watcher(const std::filesystem::path& folder, SharedFlag rescan,
                                             SharedFlag changed, const LogFunction& log) {
  auto events = platform::open_folder_events();
  if (!events) {
    log_unavailable(log, events.error());
    return nullptr;
  }
  return start_subtree_watcher(folder, std::move(rescan), std::move(changed), log,
                               std::move(*events), &local_renames());
}

}  // namespace vandu
