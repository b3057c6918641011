// What a sync pass is doing, shared with whoever shows it: the current phase with its item
// counts, the bytes moving on each transfer worker, and the activity events recorded by passes
// and not yet taken over by the service.
//
// Three parts, each under its own mutex. Whoever holds both the current record and the worker
// counters takes the current record first; the activity lock is never held with either. The
// compiler checks both rules (platform/mutex.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace vandu {

struct ProgressInfo {
  std::string verb;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::optional<std::string> current;
  std::optional<std::uint64_t> current_bytes_done;
  std::optional<std::uint64_t> current_bytes_total;
  std::uint32_t active = 0;
  std::uint32_t partial_permille = 0;
  std::uint64_t since = 0;
  bool operator==(const ProgressInfo&) const = default;
};

enum class ActivityKind {
  Downloaded,
  Uploaded,
  RemovedLocal,
  TrashedRemote,
  Conflict,
  Error,
  Moved,
  Other
};

// "downloaded", "uploaded", "removed_local", "trashed_remote", "conflict", "error", "moved",
// "other".
std::string_view activity_kind_name(ActivityKind kind);
std::optional<ActivityKind> activity_kind_from_name(std::string_view name);

struct ActivityEvent {
  std::uint64_t at = 0;  // Unix seconds
  ActivityKind kind = ActivityKind::Other;
  std::string path;
  std::optional<std::string> detail;
  bool operator==(const ActivityEvent&) const = default;
};

struct WorkerBytes {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using WorkerMap = std::map<std::thread::id, WorkerBytes>;

class SharedProgress {
 public:
  explicit SharedProgress(const platform::Clock& clock = platform::real_clock()) : clock_(clock) {}

  // Runs `fn` with the current record (none when idle) under its lock.
  template <typename Fn>
  auto with_current(Fn&& fn) VANDU_EXCLUDES(current_mu_, workers_mu_, activity_mu_) {
    platform::MutexLock lock(current_mu_);
    return fn(current_);
  }
  // Runs `fn` with the current record and the worker counters, taking both locks in order.
  template <typename Fn>
  auto with_current_and_workers(Fn&& fn) VANDU_EXCLUDES(current_mu_, workers_mu_, activity_mu_) {
    platform::MutexLock current_lock(current_mu_);
    platform::MutexLock workers_lock(workers_mu_);
    return fn(current_, workers_);
  }
  template <typename Fn>
  auto with_workers(Fn&& fn) VANDU_EXCLUDES(workers_mu_, activity_mu_) {
    platform::MutexLock lock(workers_mu_);
    return fn(workers_);
  }

  // Adds an event to the pending ones, of which the newest kPendingActivityKept at least are kept
  // until taken: a reader that takes them seldom during a pass over a million items sees the
  // latest, and the pass's memory stays bounded.
  void push_activity(ActivityEvent event) VANDU_EXCLUDES(activity_mu_);
  // Moves the pending events out, oldest first.
  std::vector<ActivityEvent> take_activity() VANDU_EXCLUDES(activity_mu_);

  std::optional<ProgressInfo> current() const VANDU_EXCLUDES(current_mu_);
  const platform::Clock& clock() const { return clock_; }

 private:
  const platform::Clock& clock_;
  platform::Mutex activity_mu_;
  std::vector<ActivityEvent> activity_ VANDU_GUARDED_BY(activity_mu_);
  mutable platform::Mutex current_mu_ VANDU_ACQUIRED_BEFORE(workers_mu_);
  std::optional<ProgressInfo> current_ VANDU_GUARDED_BY(current_mu_);
  platform::Mutex workers_mu_;
  WorkerMap workers_ VANDU_GUARDED_BY(workers_mu_);
};

// Whole seconds since 1970 UTC, truncated; 0 for a clock before 1970.
std::uint64_t unix_now(const platform::Clock& clock = platform::real_clock());

// Forgets the worker counters and starts a new phase record.
void begin_progress(SharedProgress& progress, std::string verb, std::uint32_t total);

// Recomputes the current record's worker figures from the counters.
void publish_progress(SharedProgress& progress);

// Fills `active`, the byte sums and `partial_permille` of `record` from `workers`.
void sum_worker_bytes(ProgressInfo& record, const WorkerMap& workers);

// Forgets the worker counters, then the current record.
void clear_progress(SharedProgress& progress);

// Pending events kept by a progress record at least, and events kept in a pass's own list at most.
inline constexpr std::size_t kPendingActivityKept = 1000;
inline constexpr std::size_t kPassActivityKept = 10000;

// Records one event of a pass: stamped now, appended to the pass's own list (up to
// kPassActivityKept events) and, when the pass was given a progress record, to its pending
// activity as well.
void log_activity(std::vector<ActivityEvent>& pass_events, SharedProgress* progress,
                  ActivityKind kind, std::string path, std::optional<std::string> detail,
                  const platform::Clock& clock = platform::real_clock());

}  // namespace vandu
