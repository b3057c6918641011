/*
 * Keeps a pass's progress record and its activity events up to date. A phase begins with
 * begin_progress, which empties the worker counters and installs a fresh record; publish_progress
 * folds the counters into that record, and clear_progress drops both. Events take a separate path:
 * log_activity stamps each one and files it in the pass's own list and, when there is a shared
 * progress, in the pending list that take_activity empties.
 */
#include "core/progress/progress.h"

#include <algorithm>
#include <utility>

namespace vandu {

void SharedProgress::push_activity(ActivityEvent event) {
  platform::MutexLock lock(activity_mu_);
  // The oldest half goes at once, so that each event costs its own move and no more.
  if (activity_.size() >= 2 * kPendingActivityKept) {
    // With 2000 events pending, the 1000 oldest go and the new one makes 1001, so the next 999
    // pushes erase nothing.
    activity_.erase(activity_.begin(),
                    activity_.begin() + static_cast<std::ptrdiff_t>(kPendingActivityKept));
  }
  activity_.push_back(std::move(event));
}

std::vector<ActivityEvent> SharedProgress::take_activity() {
  platform::MutexLock lock(activity_mu_);
  return std::exchange(activity_, {});
}

std::optional<ProgressInfo> SharedProgress::current() const {
  platform::MutexLock lock(current_mu_);
  return current_;
}

std::uint64_t unix_now(const platform::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time far in the future.
  if (since_epoch.count() < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

void begin_progress(SharedProgress& progress, std::string verb, std::uint32_t total) {
  progress.with_workers([](WorkerMap& workers) { workers.clear(); });
  ProgressInfo record;
  record.verb = std::move(verb);
  record.total = total;
  record.since = unix_now(progress.clock());
  progress.with_current([&](std::optional<ProgressInfo>& current) { current = std::move(record); });
}

void publish_progress(SharedProgress& progress) {
  // Both locks are held so that the sums describe one state of the counters; with no current
  // record there is nothing to fill in.
  progress.with_current_and_workers(
      [](std::optional<ProgressInfo>& current, const WorkerMap& workers) {
        if (current) {
          sum_worker_bytes(*current, workers);
        }
      });
}

void sum_worker_bytes(ProgressInfo& record, const WorkerMap& workers) {
  record.active = static_cast<std::uint32_t>(workers.size());
  if (workers.empty()) {
    record.current_bytes_done.reset();
    record.current_bytes_total.reset();
    record.partial_permille = 0;
    return;
  }
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t permille = 0;
  for (const auto& [id, bytes] : workers) {
    done += bytes.done;
    total += bytes.total;
    // A worker whose total is still 0 adds its bytes but no share, which also avoids dividing by
    // zero.
    if (bytes.total != 0) {
      // In 128 bits, so that totals near the 64-bit limit cannot overflow the product.
      const unsigned __int128 part = std::min(bytes.done, bytes.total);
      // Each worker adds up to 1000, rounded down, and the shares are summed, not averaged: 1 of 3
      // bytes and 1 of 2 give 333 + 500 = 833.
      permille += static_cast<std::uint64_t>(part * 1000 / bytes.total);
    }
  }
  record.current_bytes_done = done;
  record.current_bytes_total = total;
  record.partial_permille = static_cast<std::uint32_t>(permille);
}

void clear_progress(SharedProgress& progress) {
  progress.with_workers([](WorkerMap& workers) { workers.clear(); });
  progress.with_current([](std::optional<ProgressInfo>& current) { current.reset(); });
}

void log_activity(std::vector<ActivityEvent>& pass_events, SharedProgress* progress,
                  ActivityKind kind, std::string path, std::optional<std::string> detail,
                  const platform::Clock& clock) {
  ActivityEvent event{unix_now(clock), kind, std::move(path), std::move(detail)};
  if (progress != nullptr) {
    // Passed as a copy, because the event is moved into the pass's own list below.
    progress->push_activity(event);
  }
  if (pass_events.size() < kPassActivityKept) {
    pass_events.push_back(std::move(event));
  }
}

}  // namespace vandu
