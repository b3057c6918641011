// The body of a sync runner's thread: keeps one folder in step by running sync passes whenever
// something may have changed (a local change reported by the watcher, a new change counter on
// the server, a request from the window, or ten minutes since the last full check), waits
// between passes with a back-off, and turns every pass's result into the runner's status,
// recent activity, problems and, at most so often, a notification. It notices an account over
// its storage limit and a server that no longer accepts the sign-in.
//
// Every wait goes through the services' clock in steps of at most 200 ms, so a stop is seen
// within that time, and on a fake clock a test runs hours of the loop in milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "core/sync_engine/pass_records.h"
#include "syncd/folder_watcher.h"
#include "syncd/runner_handle.h"
#include "syncd/runner_services.h"

namespace vandu {

// Called when the server no longer accepts the runner's session, with the server's reason.
using SessionLostCallback = std::function<void(std::optional<std::string> reason)>;
// Called with the identity of the folder that a pass synced when it differs from the one the
// runner knew (none recorded yet, or a folder that the pass made anew), for the caller to keep.
using IdentityCallback = std::function<void(const platform::FolderIdentity&)>;

// What a runner owns for its whole life.
struct RunnerInputs {
  SyncFolder folder;
  SessionRef session;
  std::shared_ptr<RunnerStatus> status;
  RunnerFlags flags;
  SessionLostCallback session_lost;
  std::unique_ptr<FolderWatcher> watcher;  // none: the runner starts one later
  IdentityCallback identity_found;         // may be empty
};

// How long a changed local file must stay unchanged before a pass uploads it.
inline constexpr std::chrono::seconds kPassSettle{3};
// Without another reason, a full pass comes this long after the last one.
inline constexpr std::chrono::seconds kFullCheckInterval{600};
// A missing or ended watcher is started again no sooner than this after the last attempt.
inline constexpr std::chrono::seconds kWatcherRetry{30};
inline constexpr std::chrono::milliseconds kQuickRetryWait{3500};
inline constexpr std::chrono::seconds kBaseWait{10};  // doubled per failure, at most 3 times
// Changes are let settle until none came for this long, but no longer than kSettleCap.
inline constexpr std::chrono::milliseconds kChangeQuiet{1500};
inline constexpr std::chrono::seconds kSettleCap{15};

// Runs until the stop flag is seen or the server rejects the session; then releases everything
// it owns (the watcher is stopped).
void run_sync_runner(RunnerInputs inputs, const RunnerServices& services);

// Held by a runner for the whole of one pass, process-wide: a runner told to stop may still be
// finishing a file while its successor starts, and the two never run passes at once.
std::mutex& pass_lock();

}  // namespace vandu
