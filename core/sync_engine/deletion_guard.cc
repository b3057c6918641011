#include "core/sync_engine/deletion_guard.h"

#include <fmt/format.h>

#include "core/sync_engine/ignore_rules.h"

namespace vandu {

std::uint64_t count_missing(const BaseState& state, const LocalScan& scan,
                            std::span<const std::string> problem_paths) {
  std::uint64_t missing = 0;
  for (const auto& [path, entry] : state.entries) {
    if (!scan.contains(path) && !is_excluded(problem_paths, path)) {
      ++missing;
    }
  }
  return missing;
}

DeletionGuard compute_deletion_guard(const BaseState& state, const LocalScan& scan,
                                     std::span<const std::string> problem_paths,
                                     const PassControl& control) {
  DeletionGuard guard;
  guard.missing = count_missing(state, scan, problem_paths);
  guard.total = state.entries.size();
  guard.on = guard.missing >= kGuardMinMissing && !control.accept_deletions &&
             !control.restore_missing &&
             guard.missing * 100 >= guard.total * kGuardMinMissingPercent;
  return guard;
}

std::string deletion_guard_warning(const DeletionGuard& guard) {
  return fmt::format(
      "{} of {} synced items are no longer in your folder. Nothing has been removed from the web "
      "and nothing new has been uploaded. Restore them, or confirm you removed them on purpose.",
      guard.missing, guard.total);
}

}  // namespace vandu
