// The mass-deletion guard. When at least half of the synced items (and at least five) are gone
// from the synced folder at once, a drive that came back empty or a folder moved away is far
// likelier than a wish to delete them all; while the guard is on, a two-way pass spreads
// neither the deletions nor new local items to the web and warns the user, who then restores
// the items or confirms the deletion for the next pass. The guard keeps no memory: every pass
// computes it afresh from the last-synced state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/pass_records.h"

namespace vandu {

// The guard needs at least this many missing items.
inline constexpr std::uint64_t kGuardMinMissing = 5;
// ... and at least this share of the synced items, in percent.
inline constexpr std::uint64_t kGuardMinMissingPercent = 50;

struct DeletionGuard {
  std::uint64_t missing = 0;
  std::uint64_t total = 0;
  bool on = false;
  bool operator==(const DeletionGuard&) const = default;
};

// The entries of `state` (files and folders alike) that are not in `scan` and lie neither at
// nor below one of `problem_paths`.
std::uint64_t count_missing(const BaseState& state, const LocalScan& scan,
                            std::span<const std::string> problem_paths);

// The guard of a pass, from the state after the pass's start-up steps and moves. The user's
// answer in `control` (accept_deletions, restore_missing) switches it off.
DeletionGuard compute_deletion_guard(const BaseState& state, const LocalScan& scan,
                                     std::span<const std::string> problem_paths,
                                     const PassControl& control);

// "{missing} of {total} synced items are no longer in your folder. ..."
std::string deletion_guard_warning(const DeletionGuard& guard);

}  // namespace vandu
