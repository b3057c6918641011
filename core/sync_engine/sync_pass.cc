#include "core/sync_engine/sync_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/data_folder.h"
#include "core/sync_engine/deletion_guard.h"
#include "core/sync_engine/folder_lock.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/moves.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/paths.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/reconcile.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/transfers.h"
#include "platform/internal_error.h"
#include "platform/sync_root.h"
#include "platform/thread.h"
#include "platform/try.h"

namespace vandu {
namespace {

SyncError not_accessible(const SyncFolder& folder) {
  return SyncError::state(fmt::format(
      "{} is not accessible right now (unplugged drive? permissions?) -- skipped this sync pass "
      "rather than treat it as an empty folder",
      folder.local_path.string()));
}

// Work that runs beside the pass thread: reading the saved remote cache while the state loads,
// and bringing the remote tree up to date while the local folder is scanned. The two never
// touch the same data. When no thread can be started the work runs at once on the caller's.
class Beside {
 public:
  Beside(std::string name, std::function<void()> work) {
    try {
      thread_ = platform::spawn_thread(std::move(name), work,
                                       [this](std::string_view) { panicked_ = true; });
    } catch (const std::system_error&) {
      work();
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Waits for the work; an internal error on its thread ends the pass the same way.
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
    if (panicked_) {
      throw platform::InternalError("a scoped thread panicked");
    }
  }

 private:
  std::thread thread_;
  std::atomic<bool> panicked_{false};
};

// Step 1: the data folder is never synced, and is left out when it lies inside the folder.
std::expected<std::vector<std::string>, SyncError> pass_exclusions(
    const SyncFolder& folder, const platform::Environment& process) {
  const std::filesystem::path data = data_folder(process);
  const std::string folder_key = path_key(canonical_path(folder.local_path));
  const std::string data_key = path_key(canonical_path(data));
  if (is_same_or_inside(folder_key, data_key)) {
    return std::unexpected(SyncError::state(fmt::format(
        "{} is (inside) Vandu's own data folder, which is never synced. Choose another folder.",
        folder.local_path.string())));
  }
  std::vector<std::string> excluded = folder.excluded;
  if (std::optional<std::string> inside = relative_path_under(data, folder.local_path);
      inside && !inside->empty()) {
    excluded.push_back(std::move(*inside));
  }
  return excluded;
}

// Step 3: the folder's root, created when it never held anything synced.
std::expected<std::unique_ptr<platform::SyncRoot>, SyncError> open_folder(
    const SyncFolder& folder, const BaseState& loaded, platform::FileSystem& files) {
  auto root = files.open_root(folder.local_path);
  if (root) {
    return std::move(*root);
  }
  if (root.error().code != ENOENT) {
    return std::unexpected(not_accessible(folder));
  }
  if (!loaded.entries.empty()) {
    return std::unexpected(SyncError::state(fmt::format(
        "{} is missing (moved, renamed, or on a drive that is not connected). Syncing waits "
        "until it is back; choose the folder again in Vandu if you moved it.",
        folder.local_path.string())));
  }
  if (auto created = files.create_folders(folder.local_path); !created) {
    return std::unexpected(SyncError::from_io(created.error().with_context(
        fmt::format("could not create the synced folder {}", folder.local_path.string()))));
  }
  root = files.open_root(folder.local_path);
  if (!root) {
    return std::unexpected(not_accessible(folder));
  }
  return std::move(*root);
}

// Step 5: entries of newly excluded folders are forgotten, and their unchanged local copies
// removed (never in backup mode). Returns how many files were deleted.
std::uint32_t forget_exclusions(const SyncFolder& folder, platform::SyncRoot& root,
                                BaseState& state) {
  if (folder.excluded.empty()) {
    return 0;
  }
  std::vector<std::pair<std::string, BaseEntry>> removed;
  for (auto it = state.entries.begin(); it != state.entries.end();) {
    if (is_excluded(folder.excluded, it->first)) {
      removed.emplace_back(it->first, std::move(it->second));
      it = state.entries.erase(it);
    } else {
      ++it;
    }
  }
  if (folder.mode == SyncMode::BackupOnly) {
    return 0;
  }
  std::uint32_t deleted = 0;
  std::vector<std::string> folders;
  for (const auto& [path, entry] : removed) {
    if (!check_relative_path(path)) {
      continue;
    }
    if (entry.is_dir) {
      folders.push_back(path);
      continue;
    }
    auto now = root.metadata(path);
    if (now && now->kind == platform::ItemKind::File && now->mtime_ms == entry.local_mtime_ms &&
        now->size == entry.local_size && root.remove_file(path)) {
      ++deleted;
    }
  }
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& path : folders) {
    (void)root.remove_folder(path);
  }
  return deleted;
}

// The paths of every side, each once, folders before what lies below them: by depth, then in
// byte order. The three maps are in byte order already, so they are merged as they are and
// then spread over their depths, which keeps each depth in byte order. The texts are the maps'
// keys, which stay as they are while the paths are reconciled.
std::vector<const std::string*> path_list(const BaseState& state, const LocalScan& scan,
                                          const RemoteTree& remote) {
  std::vector<const std::string*> merged;
  merged.reserve(std::max({state.entries.size(), scan.size(), remote.size()}));
  auto a = state.entries.begin();
  auto b = scan.begin();
  auto c = remote.begin();
  while (a != state.entries.end() || b != scan.end() || c != remote.end()) {
    const std::string* least = nullptr;
    auto consider = [&least](const std::string& key) {
      if (least == nullptr || key < *least) {
        least = &key;
      }
    };
    if (a != state.entries.end()) {
      consider(a->first);
    }
    if (b != scan.end()) {
      consider(b->first);
    }
    if (c != remote.end()) {
      consider(c->first);
    }
    merged.push_back(least);
    a = a != state.entries.end() && a->first == *least ? std::next(a) : a;
    b = b != scan.end() && b->first == *least ? std::next(b) : b;
    c = c != remote.end() && c->first == *least ? std::next(c) : c;
  }
  std::vector<std::uint32_t> depths(merged.size());
  std::vector<std::size_t> per_depth;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    depths[i] = static_cast<std::uint32_t>(std::count(merged[i]->begin(), merged[i]->end(), '/'));
    if (depths[i] >= per_depth.size()) {
      per_depth.resize(depths[i] + 1, 0);
    }
    ++per_depth[depths[i]];
  }
  std::vector<std::size_t> next(per_depth.size(), 0);
  for (std::size_t d = 1; d < per_depth.size(); ++d) {
    next[d] = next[d - 1] + per_depth[d - 1];
  }
  std::vector<const std::string*> paths(merged.size());
  for (std::size_t i = 0; i < merged.size(); ++i) {
    paths[next[depths[i]]++] = merged[i];
  }
  return paths;
}

// The new state as it would be if the pass ended before `next`: the loaded entries of every
// path from there on fill in what the new state does not have yet.
BaseState checkpoint_of(const BaseState& fresh, const BaseState& loaded,
                        std::span<const std::string* const> rest) {
  BaseState checkpoint = fresh;
  for (const std::string* path : rest) {
    if (auto base = loaded.entries.find(*path); base != loaded.entries.end()) {
      checkpoint.entries.try_emplace(*path, base->second);
    }
  }
  return checkpoint;
}

}  // namespace

std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& session,
                                                    const SyncFolder& folder,
                                                    const PassControl& control,
                                                    SharedProgress* progress) {
  return run_sync_pass(session, folder, control, progress, default_pass_environment(session));
}

std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& signed_in,
                                                    const SyncFolder& folder,
                                                    const PassControl& control,
                                                    SharedProgress* progress,
                                                    const PassEnvironment& env) {
  const std::atomic<bool>* stop = control.stop.get();
  const ApiSession session(signed_in, env.clock, stop);
  const platform::Clock& clock = env.clock;
  PendingChanges& pending = env.pending;

  VANDU_TRY(const std::vector<std::string> excluded, pass_exclusions(folder, env.process));
  // Held until the new state is saved: a second pass over this folder ends here at once.
  VANDU_TRY(const platform::FileLock lock, lock_synced_folder(folder.local_path, env.process));
  std::optional<RemoteCache> saved_cache;
  Beside cache_reader("vandu-cache",
                      [&] { saved_cache = load_remote_cache(folder.state_path, env.files); });
  VANDU_TRY(BaseState loaded, load_base_state(folder.state_path, session.email(), env.files));
  loaded.account = session.email();
  VANDU_TRY(std::unique_ptr<platform::SyncRoot> root, open_folder(folder, loaded, env.files));

  bool ignore_cache = control.full_check;
  if (control.remote_epoch && *control.remote_epoch != loaded.remote_epoch) {
    loaded.entries.clear();
    loaded.remote_epoch = *control.remote_epoch;
    ignore_cache = true;
  }
  const std::uint32_t removed_by_exclusion = forget_exclusions(folder, *root, loaded);

  const std::vector<IgnoreRule> rules = read_ignore_rules(*root);
  const TreeFilters filters{excluded, rules, longest_relative_path(folder.local_path)};
  cache_reader.join();
  RemoteCache cache =
      choose_remote_cache(std::move(saved_cache), session.email(), ignore_cache, clock);
  std::optional<std::expected<RemoteTreeUpdate, SyncError>> updated;
  Beside tree_builder("vandu-tree",
                      [&] { updated = update_remote_tree(session, cache, filters, stop); });

  LocalScan scan;
  std::vector<LocalProblem> local_problems;
  std::vector<std::string> part_files;
  auto scanned =
      scan_local_folder(*root, "", excluded, rules, stop, scan, local_problems, part_files);
  tree_builder.join();
  if (!*updated) {
    if (control.stop_requested()) {
      return std::unexpected(
          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
    }
    return std::unexpected(std::move(updated->error()));
  }
  RemoteTreeUpdate& update = **updated;
  if (update.cache_changed && !update.walked_listings) {
    save_remote_cache(folder.state_path, cache, env.files);
  }
  RemoteTree& remote = update.tree;
  if (!scanned) {
    if (scanned.error().kind == ScanError::Kind::Cancelled) {
      return std::unexpected(
          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
    }
    return std::unexpected(not_accessible(folder));
  }
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch())
          .count();
  clean_part_files(*root, part_files, now_ms);

  SyncSummary summary;
  summary.recent = control.recent;
  summary.removed_local = removed_by_exclusion;
  std::vector<std::string> problem_paths;
  for (LocalProblem& problem : local_problems) {
    problem_paths.push_back(problem.path);
    summary.problems.push_back(SyncProblem{std::move(problem.path), std::move(problem.text)});
  }
  for (SyncProblem& problem : remote_problems(update, loaded)) {
    problem_paths.push_back(problem.path);
    summary.problems.push_back(std::move(problem));
  }

  apply_remote_moves(session, folder, *root, loaded, remote, scan, summary, stop);
  push_local_moves(session, folder.mode, loaded, remote, scan, summary, problem_paths, stop);

  const DeletionGuard guard =
      compute_deletion_guard(loaded, scan, remote, problem_paths, folder.mode, control);

  const std::vector<const std::string*> paths = path_list(loaded, scan, remote);
  KnownFolderIds known;
  for (const auto& [path, entry] : remote) {
    if (entry.is_dir()) {
      known.emplace(path, entry.node().id);
    }
  }
  BaseState fresh;
  fresh.version = kBaseStateVersion;
  fresh.account = session.email();
  fresh.remote_epoch = loaded.remote_epoch;
  const std::uint64_t pass = next_pass_number();

  RemoteFolderResolver folders(session, stop);
  const ReconcileInputs inputs{session, folder,        *root, control, loaded,  scan,
                               remote,  problem_paths, guard, pass,    &pending};
  Reconciler reconciler(inputs, summary, fresh, known, folders);
  platform::MonoTime checkpoint_started = clock.monotonic_now();
  bool finished = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (control.stop_requested()) {
      summary.stopped = true;
      finished = false;
      break;
    }
    if (clock.monotonic_now() - checkpoint_started >= kCheckpointInterval) {
      // A checkpoint that cannot be written is dropped; the final save reports a lasting fault.
      (void)save_base_state(folder.state_path,
                            checkpoint_of(fresh, loaded, std::span(paths).subspan(i)), env.files);
      checkpoint_started = clock.monotonic_now();
    }
    if (!reconciler.reconcile(*paths[i])) {
      finished = false;
      break;
    }
  }
  if (control.settle) {
    pending.prune(folder.local_path, pass);
  }
  if (finished) {
    std::vector<TransferJob> jobs = reconciler.take_jobs();
    if (!jobs.empty()) {
      const TransferContext context{session, folder,  *root,   control,  remote,
                                    known,   folders, progress, env.files};
      run_transfers(context, std::move(jobs), fresh, summary);
    }
  } else {
    for (const auto& [path, entry] : loaded.entries) {
      fresh.entries.try_emplace(path, entry);
    }
  }
  if (guard.on) {
    summary.warnings.push_back(deletion_guard_warning(guard));
  }
  if (guard.web_on) {
    summary.warnings.push_back(web_deletion_guard_warning(guard));
  }
  summary.deletion_guard = guard.on || guard.web_on;
  VANDU_TRY_VOID(save_base_state(folder.state_path, fresh, env.files));
  return summary;
}

}  // namespace vandu
