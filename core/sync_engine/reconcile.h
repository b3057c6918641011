// Reconciliation of one path: the checks that come before the decision (problem paths, paths
// below a file/folder clash settled in this pass, changes still being written, the clash
// itself), then the decision of path_decision.h carried out through the transfer unit. Small
// actions happen at once; new files are queued for the transfer workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/deletion_guard.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/path_decision.h"
#include "core/sync_engine/remote_folders.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/transfers.h"
#include "platform/sync_root.h"

namespace vandu {

class PendingChanges;

// What every path of a pass reads; all of it outlives the reconciliation.
struct ReconcileInputs {
  const ApiSession& session;
  const SyncFolder& folder;
  platform::SyncRoot& root;
  const PassControl& control;
  const BaseState& loaded;
  const LocalScan& scan;
  const RemoteTree& remote;
  // Paths left alone with everything below them (the scan's problems, failed moves).
  const std::vector<std::string>& problem_paths;
  // The mass-deletion guard of the pass.
  DeletionGuard guard;
  std::uint64_t pass_number = 0;
  // The table of unsettled changes; used only when the control has a settle time.
  PendingChanges* pending = nullptr;
};

class Reconciler {
 public:
  Reconciler(const ReconcileInputs& inputs, SyncSummary& summary, BaseState& new_base,
             KnownFolderIds& known, RemoteFolderResolver& folders);

  // Decides and carries out one path. False when the pass must leave its loop (stopped, the
  // session was refused, or the server cannot be reached).
  bool reconcile(const std::string& path);

  // The transfer jobs queued so far, in the order of their paths.
  std::vector<TransferJob> take_jobs() { return std::move(jobs_); }

 private:
  enum class Step { Next, Leave };

  Step act(const std::string& path, const BaseEntry* base, const LocalItem* local,
           const RemoteEntry* remote);
  Step fail(const std::string& path, const BaseEntry* base, const SyncError& error);
  void record(const std::string& path, BaseEntry entry);
  void keep(const std::string& path, const BaseEntry* base);
  bool held_back(const std::string& path, const BaseEntry* base, const LocalItem& local);
  bool local_changed(const std::string& path, const BaseEntry* base, const LocalItem* local) const;
  bool removable(std::string_view relative, const platform::ItemMetadata& now) const;
  // The web has an item at this path in another letter case (built on first use).
  bool has_case_twin_on_the_web(const std::string& path);
  // The file at `path` was written to after the scan saw it as `local`.
  bool changed_since_scan(const std::string& path, const LocalItem& local) const;

  const ReconcileInputs& in_;
  SyncSummary& summary_;
  BaseState& new_base_;
  KnownFolderIds& known_;
  RemoteFolderResolver& folders_;
  const std::atomic<bool>* stop_;
  PassFlags flags_;
  // Folders of the scan with a new or changed item somewhere below them.
  std::unordered_set<std::string> changed_folders_;
  std::vector<std::string> replaced_;
  std::vector<std::string> trashed_folders_;
  // Local items not synced because the web has their path in another letter case; everything
  // below them is left alone too.
  std::vector<std::string> name_problems_;
  std::vector<TransferJob> jobs_;
  std::optional<std::unordered_set<std::string>> remote_lower_paths_;
};

}  // namespace vandu
