// What the service keeps of its one sync runner: the runner's status record, which the runner
// writes and the status builder reads, and the handle in the shared state through which
// requests steer the runner and stop it. The runner's own loop and its start are built on top
// of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/progress/progress.h"
#include "core/progress/sync_mode.h"
#include "core/session/session.h"

namespace vandu {

inline constexpr std::size_t kRecentActivityKept = 50;

// One runner's status, shared by the runner, the status builder and the tray. Each part sits
// under its own mutex; whoever holds one of them never takes the shared state's runner lock.
struct RunnerStatus {
  explicit RunnerStatus(std::shared_ptr<SharedProgress> progress) : progress(std::move(progress)) {}

  const std::shared_ptr<SharedProgress> progress;

  std::mutex status_mu;  // note and code
  std::optional<std::string> note;
  SyncStatus code = SyncStatus::Idle;

  std::mutex recent_mu;
  std::deque<ActivityEvent> recent;  // newest first, at most kRecentActivityKept

  std::atomic<std::uint64_t> last_check{0};  // Unix seconds; 0 = never

  std::mutex problems_mu;
  std::vector<ActivityEvent> problems;
};

// Sets the status code and, when `note` is given, the note (none keeps the note as it was).
void set_runner_status(RunnerStatus& status, SyncStatus code, std::optional<std::string_view> note);

// Moves the activity events that passes recorded into `recent`, newest first, keeping the last
// kRecentActivityKept. The events are taken while `recent` is held, so that batches taken by two
// callers at once land in the order in which they were taken.
void flush_activity(RunnerStatus& status);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The eight flags of one runner, each an atomic of its own. Writers store true; the runner
// consumes a flag by exchanging it for false, so a request that comes during a pass is seen at
// the next check.
struct RunnerFlags {
  SharedFlag stop;              // end the runner; also handed to the pass
  SharedFlag changed;           // something changed: end the wait (after settling)
  SharedFlag sync_now;          // run a full pass now, without settling
  SharedFlag accept_deletions;  // the next pass moves what went missing to the web's trash
  SharedFlag restore_missing;   // the next pass restores what went missing
  SharedFlag rescan;            // run a pass (not a full one); set by the watcher and the runner
  SharedFlag quick_retry;       // the next wait is short; set by the runner
  SharedFlag paused;            // no remote checks and no passes while set
  // Ends the check or pass under way at its next safe point, the state saved: set with `stop`
  // and by a pause, cleared by the runner before each cycle. The pass's own stop flag, so that a
  // pause ends a pass without ending the runner.
  SharedFlag pass_stop;

  // All false except `paused`.
  static RunnerFlags make(bool paused);
};

// Ends the runner: its check or pass under way first, then the runner itself. Either flag may be
// empty.
void request_runner_stop(const SharedFlag& stop, const SharedFlag& pass_stop);

// Ends the check or pass under way (a pause), waking a pass that waits on the flag.
void request_pass_stop(const SharedFlag& pass_stop);

// The one running runner, as the shared state keeps it. Releasing it stops the runner and waits
// for its thread.
struct RunnerHandle {
  std::string path;
  SyncMode mode = SyncMode::Sync;
  std::vector<std::string> excluded;
  bool upload_new_only = false;  // the effective choice: only ever true in backup-only mode
  std::shared_ptr<RunnerStatus> status;
  // The flags that requests set; the runner consumes them.
  SharedFlag stop;
  SharedFlag changed;
  SharedFlag sync_now;
  SharedFlag accept_deletions;
  SharedFlag restore_missing;
  SharedFlag paused;
  SharedFlag pass_stop;
  // The session the runner was started with: a session lost by this runner signs the service out
  // only while it is still the current one.
  SessionRef session;
  std::thread thread;

  RunnerHandle() = default;
  RunnerHandle(RunnerHandle&&) = default;
  RunnerHandle& operator=(RunnerHandle&&) = delete;
  RunnerHandle(const RunnerHandle&) = delete;
  RunnerHandle& operator=(const RunnerHandle&) = delete;
  ~RunnerHandle();
};

SharedFlag make_flag(bool value = false);

}  // namespace vandu
