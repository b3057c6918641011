/*
 * Judges whether a file has stopped changing by comparing its size and time with those stored at
 * earlier questions. The pass number that is_change_settled() stamps on a record tells prune()
 * what to drop, so pruning belongs after a pass's last question. One mutex guards the records of
 * all folders.
 */
#include "core/sync_engine/pending_changes.h"

#include <atomic>

namespace vandu {
namespace {

// A reading that lies before the stored one (a clock that went back) counts as no time passed.
platform::MonoTime::duration elapsed(platform::MonoTime now, platform::MonoTime since) {
  return now > since ? now - since : platform::MonoTime::duration::zero();
}

}  // namespace

PendingChanges::PendingChanges(const platform::Clock& clock) : clock_(clock) {}

bool PendingChanges::is_change_settled(const std::filesystem::path& folder,
                                       std::string_view relative, std::int64_t mtime_ms,
                                       std::uint64_t size, std::chrono::milliseconds settle,
                                       std::uint64_t pass) {
  // Read before the lock, so another thread may store a later reading first; elapsed() then gives
  // zero.
  const platform::MonoTime now = clock_.monotonic_now();
  platform::MutexLock lock(mu_);
  auto folder_it = folders_.find(folder.native());
  if (folder_it == folders_.end()) {
    folder_it = folders_.emplace(folder.native(), FolderRecords{}).first;
  }
  FolderRecords& records = folder_it->second;
  auto it = records.find(relative);
  if (it == records.end()) {
    records.emplace(std::string(relative), Record{size, mtime_ms, pass, now, now});
    return false;
  }
  Record& record = it->second;
  // Stamped before either return, or prune() would drop a record still in use.
  record.pass = pass;
  if (record.size == size && record.mtime_ms == mtime_ms) {
    if (elapsed(now, record.last_change) >= settle) {
      return true;
    }
  } else {
    // first_seen stays as it was: with a settle time of 10 s, a file changing every 4 s gets false
    // until 300 s after its first sighting, then true.
    record.size = size;
    record.mtime_ms = mtime_ms;
    record.last_change = now;
  }
  return elapsed(now, record.first_seen) >= kSettleForceThrough;
}

std::optional<PendingChanges::SeenChange> PendingChanges::unsettled_change(
    const std::filesystem::path& folder, std::string_view relative) {
  platform::MutexLock lock(mu_);
  auto folder_it = folders_.find(folder.native());
  if (folder_it == folders_.end()) {
    return std::nullopt;
  }
  auto it = folder_it->second.find(relative);
  if (it == folder_it->second.end()) {
    return std::nullopt;
  }
  return SeenChange{it->second.size, it->second.mtime_ms};
}

void PendingChanges::prune(const std::filesystem::path& folder, std::uint64_t pass) {
  platform::MutexLock lock(mu_);
  auto folder_it = folders_.find(folder.native());
  if (folder_it == folders_.end()) {
    return;
  }
  // Any other number goes, a higher one included.
  std::erase_if(folder_it->second, [pass](const auto& entry) { return entry.second.pass != pass; });
  if (folder_it->second.empty()) {
    folders_.erase(folder_it);
  }
}

PendingChanges& pending_changes() {
  static PendingChanges table(platform::real_clock());
  return table;
}

std::uint64_t next_pass_number() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add gives the old value, hence the + 1; relaxed order is enough for unique numbers.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace vandu
