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
#include "core/sync_engine/meta_memo.h"
#include "core/sync_engine/moves.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_sides.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/paths.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/reconcile.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/remote_signature.h"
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

// The data folder is never synced, and is left out when it lies inside the folder.
[[nodiscard]] std::expected<std::vector<std::string>, SyncError> pass_exclusions(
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

SyncError replaced(const SyncFolder& folder) {
  return SyncError::state(fmt::format("the synced folder {} was replaced; choose it again",
                                      folder.local_path.string()));
}

// The folder's root, created when it never held anything synced. A link in the folder's place
// is never followed, and a folder other than the one recorded is refused: syncing either would
// take its contents for the synced folder's.
[[nodiscard]] std::expected<std::unique_ptr<platform::SyncRoot>, SyncError> open_folder(
    const SyncFolder& folder, const BaseState& loaded, platform::FileSystem& files) {
  auto root = files.open_root(folder.local_path);
  if (root) {
    auto found = (*root)->identity();
    if (!found) {
      return std::unexpected(not_accessible(folder));
    }
    if (folder.root_identity && !platform::is_same_folder(*folder.root_identity, *found)) {
      return std::unexpected(replaced(folder));
    }
    return std::move(*root);
  }
  if (root.error().code == ELOOP) {
    auto kind = files.entry_kind(folder.local_path);
    if (kind && *kind == platform::EntryKind::Link) {
      return std::unexpected(replaced(folder));
    }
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
  // A new folder: whatever identity was recorded for the path, this one is what is synced now.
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

// Entries of newly excluded folders are forgotten, and their unchanged local copies removed
// (never in backup mode). Returns how many files were deleted.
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

// The new state as it would be if the pass ended before `rest`: the loaded entries of every
// path from there on fill in what the new state does not have yet.
BaseState checkpoint_of(const BaseState& fresh, const BaseState& loaded,
                        std::span<const PathAt> rest) {
  BaseState checkpoint = fresh;
  for (const PathAt& at : rest) {
    if (at.base != loaded.entries.end()) {
      checkpoint.entries.try_emplace(at.base->first, at.base->second);
    }
  }
  return checkpoint;
}

// The memo of opened metadata for one pass: read beside the remote cache, written back by a pass
// that saved its state, and forgotten at the end of every pass.
class MemoOfThePass {
 public:
  MemoOfThePass(const std::filesystem::path& state_path, platform::FileSystem& files)
      : state_path_(state_path), files_(files) {
    meta_memo().clear();
  }
  MemoOfThePass(const MemoOfThePass&) = delete;
  MemoOfThePass& operator=(const MemoOfThePass&) = delete;
  ~MemoOfThePass() { meta_memo().clear(); }

  void load() const { load_meta_memo(meta_memo(), state_path_, files_); }
  void save() const { save_meta_memo(meta_memo(), state_path_, files_); }

 private:
  const std::filesystem::path& state_path_;
  platform::FileSystem& files_;
};

SessionError cancelled() {
  return SessionError::of(SessionError::Kind::Cancelled);
}

// One pass, step by step. Each step reads what the earlier ones gathered; a step that fails
// ends the pass with its error, and only the last one writes the state file for good.
class SyncPass {
 public:
  SyncPass(const ApiSession& signed_in, const SyncFolder& folder, const PassControl& control,
           SharedProgress* progress, const PassEnvironment& env)
      : session_(signed_in, env.clock, control.stop.get()),
        folder_(folder),
        control_(control),
        progress_(progress),
        env_(env),
        resolver_(session_, control.stop.get()) {}

  std::expected<SyncSummary, SyncError> run() {
    VANDU_TRY(excluded_, pass_exclusions(folder_, env_.process));
    // Held until the new state is saved: a second pass over this folder ends here at once.
    VANDU_TRY(const platform::FileLock lock, lock_synced_folder(folder_.local_path, env_.process));
    const MemoOfThePass memo(folder_.state_path, env_.files);
    std::optional<RemoteCache> saved_cache;
    Beside cache_reader("vandu-cache", [&] {
      saved_cache = load_remote_cache(folder_.state_path, env_.files);
      memo.load();
    });
    VANDU_TRY(sides_.loaded, load_base_state(folder_.state_path, session_.email(), env_.files));
    sides_.loaded.account = session_.email();
    VANDU_TRY(root_, open_folder(folder_, sides_.loaded, env_.files));
    if (auto identity = root_->identity()) {
      summary_.root_identity = *identity;
    }
    pass_.emplace(
        PassContext{session_, folder_, *root_, control_, env_, known_, resolver_, progress_});
    const bool fresh_start = forget_what_is_gone();
    cache_reader.join();
    VANDU_TRY_VOID(gather_both_sides(choose_remote_cache(
        std::move(saved_cache), session_.email(), fresh_start || control_.full_check, env_.clock)));
    apply_remote_moves(*pass_, sides_, summary_);
    push_local_moves(*pass_, sides_, summary_);
    const DeletionGuard guard = compute_deletion_guard(
        sides_.loaded, sides_.scan, sides_.remote, sides_.problem_paths, folder_.mode, control_);
    reconcile_and_transfer(guard);
    if (guard.on) {
      summary_.warnings.push_back(deletion_guard_warning(guard));
    }
    if (guard.web_on) {
      summary_.warnings.push_back(web_deletion_guard_warning(guard));
    }
    summary_.deletion_guard = guard.on || guard.web_on;
    VANDU_TRY_VOID(save_base_state(folder_.state_path, fresh_, env_.files));
    memo.save();
    return std::move(summary_);
  }

 private:
  // A wiped account takes every last-synced entry with it, and newly excluded folders theirs.
  // True when the saved remote cache must not be used either.
  bool forget_what_is_gone() {
    bool wiped = false;
    if (control_.remote_epoch && *control_.remote_epoch != sides_.loaded.remote_epoch) {
      sides_.loaded.entries.clear();
      sides_.loaded.remote_epoch = *control_.remote_epoch;
      wiped = true;
    }
    summary_.removed_local = forget_exclusions(folder_, *root_, sides_.loaded);
    summary_.recent = control_.recent;
    return wiped;
  }

  // The remote tree, brought up to date from `cache` beside the scan of the local folder, with
  // the problems of both.
  std::expected<void, SyncError> gather_both_sides(RemoteCache cache) {
    auto read_rules = read_ignore_rules(*root_);
    if (!read_rules) {
      return std::unexpected(SyncError::state(fmt::format(
          "the rules for files to leave out in {}/{} cannot be used ({}); nothing is synced "
          "until the file is fixed or removed",
          folder_.local_path.string(), kIgnoreFileName, read_rules.error())));
    }
    const std::vector<IgnoreRule> rules = std::move(*read_rules);
    const TreeFilters filters{excluded_, rules, longest_relative_path(folder_.local_path)};
    std::optional<std::expected<RemoteTreeUpdate, SyncError>> updated;
    Beside tree_builder("vandu-tree", [&] {
      updated = update_remote_tree(session_, cache, filters, control_.stop.get());
    });
    if (env_.renames != nullptr) {
      sides_.renamed_here = env_.renames->take(folder_.local_path);
    }
    // The folder holds about what it held last time.
    auto scanned =
        scan_local_folder(*root_, "", ScanFilters{excluded_, rules}, control_.stop.get(),
                          sides_.loaded.entries.size() + sides_.loaded.entries.size() / 16);
    tree_builder.join();
    if (!*updated) {
      if (control_.stop_requested()) {
        return std::unexpected(SyncError::from_session(cancelled()));
      }
      return std::unexpected(std::move(updated->error()));
    }
    RemoteTreeUpdate& update = **updated;
    if (update.cache_changed && !update.walked_listings) {
      save_remote_cache(folder_.state_path, cache, env_.files);
    }
    if (!scanned) {
      if (scanned.error().kind == ScanError::Kind::Cancelled) {
        return std::unexpected(SyncError::from_session(cancelled()));
      }
      return std::unexpected(not_accessible(folder_));
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            env_.clock.system_now().time_since_epoch())
                            .count();
    clean_part_files(*root_, scanned->part_files, now_ms);

    for (LocalProblem& problem : scanned->problems) {
      sides_.problem_paths.push_back(problem.path);
      summary_.problems.push_back(SyncProblem{std::move(problem.path), std::move(problem.text)});
    }
    for (SyncProblem& problem : remote_problems(update, sides_.loaded)) {
      sides_.problem_paths.push_back(problem.path);
      summary_.problems.push_back(std::move(problem));
    }
    sides_.scan = std::move(scanned->items);
    sides_.remote = std::move(update.tree);
    // The two sides of a folder in step hold the same paths: their text is kept once.
    sides_.remote.share_paths_with(sides_.scan);
    return {};
  }

  // Every path in turn, folders before their contents, then the transfers they queued. A pass
  // that leaves the loop early keeps the last-synced entries of what it did not reach.
  void reconcile_and_transfer(const DeletionGuard& guard) {
    for (const auto& [path, entry] : sides_.remote) {
      if (entry.is_dir()) {
        known_.emplace(path, entry.node().id());
      }
    }
    fresh_.version = kBaseStateVersion;
    fresh_.account = session_.email();
    fresh_.remote_epoch = sides_.loaded.remote_epoch;
    const std::uint64_t pass_number = next_pass_number();
    Reconciler reconciler(*pass_, sides_, guard, pass_number, summary_, fresh_);
    const bool finished = reconcile_paths(reconciler);
    if (control_.settle) {
      env_.pending.prune(folder_.local_path, pass_number);
    }
    if (!finished) {
      for (const auto& [path, entry] : sides_.loaded.entries) {
        fresh_.entries.try_emplace(path, entry);
      }
      return;
    }
    if (std::vector<TransferJob> jobs = reconciler.take_jobs(); !jobs.empty()) {
      run_transfers(*pass_, sides_.remote, std::move(jobs), fresh_, summary_);
    }
  }

  // False when the loop ended early (stopped, or the reconciler gave up the rest). The state
  // file gets a checkpoint at least once a minute: what is done so far, and the last-synced
  // entries of every path still ahead.
  bool reconcile_paths(Reconciler& reconciler) {
    const std::vector<PathAt> paths = paths_to_reconcile(sides_);
    platform::MonoTime checkpoint_started = env_.clock.monotonic_now();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (control_.stop_requested()) {
        summary_.stopped = true;
        return false;
      }
      if (env_.clock.monotonic_now() - checkpoint_started >= kCheckpointInterval) {
        // A checkpoint that cannot be written is dropped; the final save reports a lasting fault.
        (void)save_base_state(folder_.state_path,
                              checkpoint_of(fresh_, sides_.loaded, std::span(paths).subspan(i)),
                              env_.files);
        checkpoint_started = env_.clock.monotonic_now();
      }
      if (!reconciler.reconcile(paths[i])) {
        return false;
      }
    }
    return true;
  }

  const ApiSession session_;  // the pass's view of the signed-in session
  const SyncFolder& folder_;
  const PassControl& control_;
  SharedProgress* const progress_;
  const PassEnvironment& env_;
  std::vector<std::string> excluded_;
  std::unique_ptr<platform::SyncRoot> root_;
  KnownFolderIds known_;
  RemoteFolderResolver resolver_;
  std::optional<PassContext> pass_;
  PassSides sides_;
  SyncSummary summary_;
  BaseState fresh_;  // the new last-synced state
};

}  // namespace

[[nodiscard]] std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& session,
                                                                  const SyncFolder& folder,
                                                                  const PassControl& control,
                                                                  SharedProgress* progress) {
  return run_sync_pass(session, folder, control, progress, default_pass_environment(session));
}

[[nodiscard]] std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& session,
                                                                  const SyncFolder& folder,
                                                                  const PassControl& control,
                                                                  SharedProgress* progress,
                                                                  const PassEnvironment& env) {
  return SyncPass(session, folder, control, progress, env).run();
}

}  // namespace vandu
