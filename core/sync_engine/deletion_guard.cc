/*
 * Weighs the last-synced entries against the folder scan and the remote tree to decide whether a
 * pass must hold deletions back. Two counting passes feed one shared threshold, and the results
 * travel in a DeletionGuard that the warning texts later read. Nothing is stored or changed here,
 * so the outcome depends on the arguments alone.
 */
#include "core/sync_engine/deletion_guard.h"

#include <fmt/format.h>

#include "core/sync_engine/ignore_rules.h"

namespace vandu {
namespace {

bool most_are_gone(std::uint64_t gone, std::uint64_t total) {
  // Multiplying instead of dividing avoids rounding: 5 of 10 trips (500 >= 500), 5 of 11 does not
  // (500 < 550). The minimum also keeps an empty state from tripping at 0 >= 0.
  return gone >= kGuardMinMissing && gone * 100 >= total * kGuardMinMissingPercent;
}

}  // namespace

std::uint64_t count_missing(const BaseState& state, const LocalScan& scan,
                            std::span<const std::string> problem_paths) {
  std::uint64_t missing = 0;
  LocalScan::Cursor here(scan);
  for (const auto& [path, entry] : state.entries) {
    if (here.find(path) == nullptr && !is_excluded(problem_paths, path)) {
      ++missing;
    }
  }
  return missing;
}

std::uint64_t count_gone_from_web(const BaseState& state, const LocalScan& scan,
                                  const RemoteTree& remote,
                                  std::span<const std::string> problem_paths) {
  std::uint64_t gone = 0;
  LocalScan::Cursor here(scan);
  RemoteTree::Cursor there(remote);
  for (const auto& [path, entry] : state.entries) {
    // An item gone from both sides is left to count_missing, so no entry raises both counts.
    if (here.find(path) != nullptr && there.find(path) == nullptr &&
        !is_excluded(problem_paths, path)) {
      ++gone;
    }
  }
  return gone;
}

DeletionGuard compute_deletion_guard(const BaseState& state, const LocalScan& scan,
                                     const RemoteTree& remote,
                                     std::span<const std::string> problem_paths, SyncMode mode,
                                     const PassControl& control) {
  DeletionGuard guard;
  guard.missing = count_missing(state, scan, problem_paths);
  // Entries under problem paths stay in the total though they never count as gone, which makes
  // tripping harder.
  guard.total = state.entries.size();
  const bool answered = control.accept_deletions || control.restore_missing;
  guard.on = !answered && most_are_gone(guard.missing, guard.total);
  if (mode != SyncMode::BackupOnly) {
    guard.gone_from_web = count_gone_from_web(state, scan, remote, problem_paths);
    const bool web_tripped = most_are_gone(guard.gone_from_web, guard.total);
    guard.web_on = !answered && web_tripped;
    // Tests web_tripped because web_on is already false once the user has answered.
    guard.restore_web = web_tripped && control.restore_missing;
  }
  return guard;
}

std::string deletion_guard_warning(const DeletionGuard& guard) {
  return fmt::format(
      "{} of {} synced items are no longer in your folder. Nothing has been removed from the web "
      "and nothing new has been uploaded. Restore them, or confirm you removed them on purpose.",
      guard.missing, guard.total);
}

std::string web_deletion_guard_warning(const DeletionGuard& guard) {
  return fmt::format(
      "{} of {} synced items have disappeared from the web. Nothing has been removed from your "
      "folder. Restore them, or confirm they were removed on purpose.",
      guard.gone_from_web, guard.total);
}

}  // namespace vandu
