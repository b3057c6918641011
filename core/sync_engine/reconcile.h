// Reconciliation of one path: the checks that come before the decision (problem paths, paths
// below a file/folder clash settled in this pass, changes still being written, the clash
// itself), then the decision of path_decision.h carried out through the transfer unit. Small
// actions happen at once; new files are queued for the transfer workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/deletion_guard.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/pass_sides.h"
#include "core/sync_engine/path_decision.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/transfers.h"

namespace vandu {

// One path of the pass and what each side holds there, as one walk along the three sides found
// them. The loaded entry is given by its place, since keeping it moves it into the new state.
struct PathAt {
  BaseEntries::iterator base;            // the loaded state's end() when it has none
  const LocalScan::value_type* local;    // null when the scan has none
  const RemoteTree::value_type* remote;  // null when the web has none
};

// Every path of the three sides once, folders before what lies below them: by depth, then in
// byte order. The sides are in byte order already, so they are walked along together twice,
// once to count the paths of each depth and once to put each in its place.
std::vector<PathAt> paths_to_reconcile(PassSides& sides);

class Reconciler {
 public:
  // Reconciles against `sides` as the moves left them, under the pass's mass-deletion guard,
  // recording what it does in `summary` and the new last-synced state in `new_base`.
  // `pass_number` marks the unsettled changes that this pass looks at.
  //
  // An entry kept as it was moves from `sides.loaded` into `new_base` rather than being copied,
  // so that the pass holds each last-synced entry once. Paths are reconciled folders first
  // (path_list), and a path's loaded entry is only ever looked up until the path itself is
  // reconciled: for it, or for a folder above it.
  Reconciler(const PassContext& pass, PassSides& sides, const DeletionGuard& guard,
             std::uint64_t pass_number, SyncSummary& summary, BaseState& new_base);

  // Decides and carries out one path. False when the pass must leave its loop (stopped, the
  // session was refused, or the server cannot be reached).
  bool reconcile(const PathAt& at);

  // The transfer jobs queued so far, in the order of their paths.
  std::vector<TransferJob> take_jobs() { return std::move(jobs_); }

 private:
  enum class Step { Next, Leave };

  // One path with what each side has there.
  struct Item {
    const std::string& path;
    const BaseEntry* base;
    const LocalItem* local;
    const RemoteEntry* remote;
  };

  Step act(const Item& item);
  // A file/folder clash where only one side changed since the last sync: the change travels.
  // None when both changed, or the change may not travel now (the clash is settled instead).
  Step settle_clash(const Item& item);
  std::optional<Step> replace_where_one_side_changed(const Item& item);
  Step replace_on_the_web_by_local(const Item& item);
  std::optional<Step> replace_here_by_web(const Item& item);
  // The web has an item below the folder at `path` that is new, another node, changed since the
  // last sync, or left out here; worked out once per folder removed here.
  bool web_has_changes_below(const std::string& path);
  PathFacts facts_of(const Item& item);
  bool is_unportable_upload(const Item& item, PathAction action);
  bool is_unportable_download(const Item& item, PathAction action);

  // The actions that are carried out at once.
  Step download(const Item& item);
  Step trash_on_the_web(const Item& item);
  Step create_folder_on_the_web(const Item& item);
  Step remove_here(const Item& item);
  Step settle_conflict(const Item& item);
  Step replace_on_the_web(const Item& item);
  Step set_aside_and_download(const Item& item);

  Step fail(const Item& item, const SyncError& error);
  void record(const std::string& path, BaseEntry entry);
  void keep(const std::string& path, const BaseEntry* base);
  void event(const Item& item, ActivityKind kind);
  bool held_back(const std::string& path, const BaseEntry* base, const LocalItem& local,
                 const RemoteEntry* remote);
  // The size and time that the web's file's sealed metadata gives, when it opens.
  std::optional<RemoteFileFacts> remote_file_facts(const RemoteEntry& remote) const;
  bool local_changed(const std::string& path, const BaseEntry* base, const LocalItem* local) const;
  bool removable(std::string_view relative, const platform::ItemMetadata& now) const;
  // The web has an item at this path in another letter case (built on first use).
  bool has_case_twin_on_the_web(const std::string& path);
  // This computer has an item at this path in another letter case (built on first use).
  bool has_case_twin_here(const std::string& path);
  // The file at `path` was written to after the scan saw it as `local`.
  bool changed_since_scan(const std::string& path, const LocalItem& local) const;

  const PassContext& pass_;
  const PassSides& sides_;
  BaseState& loaded_;  // sides_.loaded, which gives up the entries kept
  // The path being reconciled, and its loaded entry (or the end).
  std::string path_;
  BaseEntries::iterator current_;
  const std::uint64_t pass_number_;
  SyncSummary& summary_;
  BaseState& new_base_;
  PassFlags flags_;
  // Folders of the scan with a new or changed item somewhere below them.
  std::unordered_set<std::string> changed_folders_;
  // Paths where the web's item replaced this side's (below them only the web counts) and where
  // this side's item replaced the web's (only this side counts).
  std::vector<std::string> replaced_;
  std::vector<std::string> replaced_here_;
  // Folders removed here that came back because the web has changes below them.
  std::unordered_set<std::string> brought_back_;
  // Folders whose web items were looked at, and those of them with a change below.
  std::unordered_set<std::string> web_checked_folders_;
  std::unordered_set<std::string> web_changed_folders_;
  std::vector<std::string> trashed_folders_;
  // Local items not synced because the web has their path in another letter case; everything
  // below them is left alone too.
  std::vector<std::string> name_problems_;
  // File/folder clashes left for a later pass (their settling failed, or this side's file is
  // still being written): everything below them keeps its entry until then, so that nothing
  // below is sent, fetched or removed beside an unsettled clash.
  std::vector<std::string> clashes_left_;
  // Set by every item failure.
  bool failed_ = false;
  std::vector<TransferJob> jobs_;
  std::optional<std::unordered_set<std::string>> remote_lower_paths_;
  std::optional<std::unordered_set<std::string>> local_lower_paths_;
};

}  // namespace vandu
