// The mass-deletion guard. When at least half of the synced items (and at least five) are gone
// from one side at once, a mishap is far likelier than a wish to delete them all, and the pass
// holds back what would spread it to the other side:
//   - gone from the synced folder (a drive that came back empty, a folder moved away): a
//     two-way pass trashes nothing on the web and uploads nothing new;
//   - gone from the web while still here (a server that lost its data, a restore gone wrong, a
//     mistaken "delete all" on the web): a two-way or download-only pass removes no local copy.
// Either way the pass warns, and the user's answer comes with the next pass: accepting the
// deletions lets them travel; restoring brings the items back (downloaded again, or uploaded
// again from here; a download-only folder keeps its copies and stops syncing them). The guard
// keeps no memory: every pass computes it afresh from the last-synced state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/progress/sync_mode.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_tree.h"

namespace vandu {

// The guard needs at least this many missing items.
inline constexpr std::uint64_t kGuardMinMissing = 5;
// ... and at least this share of the synced items, in percent.
inline constexpr std::uint64_t kGuardMinMissingPercent = 50;

struct DeletionGuard {
  std::uint64_t missing = 0;        // synced items no longer in the folder
  std::uint64_t total = 0;          // synced items
  bool on = false;                  // deletions here are not sent to the web
  std::uint64_t gone_from_web = 0;  // synced items no longer on the web, still in the folder
  bool web_on = false;              // disappearances from the web remove nothing here
  // The user asked to restore while most synced items are gone from the web: they are uploaded
  // again (two-way) or kept here without an entry (download only).
  bool restore_web = false;
  bool operator==(const DeletionGuard&) const = default;
};

// The entries of `state` (files and folders alike) that are not in `scan` and lie neither at
// nor below one of `problem_paths`.
std::uint64_t count_missing(const BaseState& state, const LocalScan& scan,
                            std::span<const std::string> problem_paths);

// The entries of `state` that are in `scan` but not in `remote`, and lie neither at nor below
// one of `problem_paths`: the local copies that the web's side would remove.
std::uint64_t count_gone_from_web(const BaseState& state, const LocalScan& scan,
                                  const RemoteTree& remote,
                                  std::span<const std::string> problem_paths);

// The guard of a pass, from the state after the pass's start-up steps and moves. The web side
// is watched only where disappearances from the web remove local copies (two-way and
// download-only folders). The user's answer in `control` (accept_deletions, restore_missing)
// switches both sides off.
DeletionGuard compute_deletion_guard(const BaseState& state, const LocalScan& scan,
                                     const RemoteTree& remote,
                                     std::span<const std::string> problem_paths, SyncMode mode,
                                     const PassControl& control);

// "{missing} of {total} synced items are no longer in your folder. ..."
std::string deletion_guard_warning(const DeletionGuard& guard);

// "{gone_from_web} of {total} synced items have disappeared from the web. ..."
std::string web_deletion_guard_warning(const DeletionGuard& guard);

}  // namespace vandu
