// What goes into one sync pass and what comes out of it: the folder and how it syncs
// (`SyncFolder`, read-only for the pass), the per-pass inputs that the caller builds afresh
// before every pass (`PassControl`), and the result of a completed pass (`SyncSummary`).
// The caller owns all of them; a pass borrows them only for its run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/progress/progress.h"
#include "core/progress/sync_mode.h"
#include "platform/folder_identity.h"
#include "platform/os_error.h"

namespace vandu {

// Moves a local item to the Recycle Bin.
using TrashFunction =
    std::function<std::expected<void, platform::OsError>(const std::filesystem::path&)>;
// The free bytes on the drive of a path, none when unknown.
using FreeSpaceFunction = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct SyncFolder {
  std::filesystem::path local_path;
  // The folder's state file; the remote cache lies beside it.
  std::filesystem::path state_path;
  // Remote folders left out, as '/'-separated paths relative to the root of the remote tree.
  std::vector<std::string> excluded;
  // Empty: local items are deleted outright instead.
  TrashFunction trash_local;
  // Backup mode only: an item removed on the web is uploaded again only if it changed locally.
  bool upload_new_only = false;
  SyncMode mode = SyncMode::Sync;
  // The identity the folder had when it was chosen or first synced; none when never recorded.
  // A pass that finds another folder at `local_path` refuses it, as it refuses a link there.
  std::optional<platform::FolderIdentity> root_identity;
};

struct PassControl {
  // The account's current wipe counter; a value other than the state file's makes the pass
  // forget its last-synced state and the remote cache.
  std::optional<std::uint64_t> remote_epoch;
  // How long a changed local file must stay unchanged before it is uploaded; none: no settling.
  std::optional<std::chrono::milliseconds> settle;
  // The caller's progress record, whose activity list receives every event of the pass.
  std::shared_ptr<SharedProgress> recent;
  // Set by the caller to ask the pass to stop; the pass only reads it.
  std::shared_ptr<std::atomic<bool>> stop;
  // The free-space check of downloads; empty: no check.
  FreeSpaceFunction free_space;
  // Rebuild the remote tree from the start of the change feed instead of the saved cache.
  bool full_check = false;
  // Switch the mass-deletion guard off for this pass.
  bool accept_deletions = false;
  // Two-way mode: download items missing locally instead of trashing them on the web; also
  // switches the guard off.
  bool restore_missing = false;

  bool stop_requested() const { return stop && stop->load(); }
};

// An item that cannot sync until the user acts.
struct SyncProblem {
  std::string path;  // relative to the synced folder
  std::string text;
  bool operator==(const SyncProblem&) const = default;
};

struct SyncSummary {
  std::vector<std::string> errors;  // "{path}: {error text}"
  std::vector<SyncProblem> problems;
  std::vector<std::string> warnings;
  // A mass-deletion warning is among the warnings: the user's answer (accept_deletions or
  // restore_missing of the next pass) is awaited.
  bool deletion_guard = false;
  // The events of the pass in order, the first kPassActivityKept of them (every one reaches
  // `recent` as well).
  std::vector<ActivityEvent> activity;
  std::optional<std::string> signed_out_reason;
  // The pass's `PassControl::recent`, through which events are also published.
  std::shared_ptr<SharedProgress> recent;
  std::uint32_t downloaded = 0;
  std::uint32_t uploaded = 0;
  std::uint32_t removed_local = 0;  // starts at the count of the new-exclusion clean-up
  std::uint32_t trashed_remote = 0;
  std::uint32_t conflicts = 0;
  std::uint32_t deferred = 0;
  bool storage_full = false;
  bool signed_out = false;
  bool stopped = false;
  // The identity of the folder that the pass synced, for the caller to record when it differs
  // from `SyncFolder::root_identity` (never recorded, or the folder was created by the pass).
  std::optional<platform::FolderIdentity> root_identity;
};

}  // namespace vandu
