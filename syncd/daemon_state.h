// Everything of the service that outlives one request, in one shared object: who is signed in,
// the one sync runner, the saved settings, the last account figures, the texts that explain why
// syncing stopped, and the flags that the tray, the start-up threads and the pipe handlers
// exchange. Each field sits under its own mutex and a caller holds at most one of them at a time
// (the status builder alone nests the runner's own locks inside `runner`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "syncd/guarded.h"
#include "syncd/runner_handle.h"
#include "syncd/runner_services.h"
#include "syncd/saved_folder_check.h"
#include "syncd/service_log.h"
#include "syncd/settings.h"

namespace vandu {

// The figures of the last successful account request.
struct AccountInfo {
  std::string plan_name;
  std::uint64_t quota = 0;  // bytes
  std::uint64_t used = 0;   // bytes
  bool operator==(const AccountInfo&) const = default;
};

// The remembered sign-in that the restore thread is bringing back: the session's e-mail address,
// and whether a try has already failed, so that it waits to try again.
struct PendingRestore {
  std::string email;
  bool retrying = false;
  bool operator==(const PendingRestore&) const = default;
};

inline constexpr std::string_view kSessionEndedReason =
    "Your Vandu session ended, so syncing has stopped. Sign in again to carry on.";

struct DaemonState {
  // Loads the settings from the data folder of `env`. `server` is the default server address and
  // `autostart` whether starting at sign-in is on.
  DaemonState(const platform::Environment& env, ServiceLog& log, std::string server, bool autostart,
              const platform::Clock& clock = platform::real_clock());
  DaemonState(const DaemonState&) = delete;
  DaemonState& operator=(const DaemonState&) = delete;

  Guarded<std::string> server;  // replaced at every sign-in
  Guarded<SessionRef> session;  // none while nobody is signed in
  Guarded<std::unique_ptr<RunnerHandle>> runner;
  Guarded<std::optional<AccountInfo>> account;
  Guarded<Settings> settings;                             // saved while this lock is held
  Guarded<std::optional<std::string>> note;               // why the saved folder is not synced
  Guarded<std::optional<std::string>> signed_out_reason;  // why the service signed out itself
  Guarded<bool> remembered;                               // the current sign-in is in device.dat
  // Set by the restore thread while it is at work; a sign-out of the user takes it away, which
  // tells the thread that the remembered sign-in is no longer wanted.
  Guarded<std::optional<PendingRestore>> restoring;
  std::atomic<bool> autostart;
  Guarded<bool> quit;  // a `shutdown` request asked the service to end
  // Runners told to stop whose threads are not joined yet; the reaper holds this cell alone.
  const std::shared_ptr<std::atomic<std::uint64_t>> stopping_runners;

  const platform::Environment& env;
  ServiceLog& log;
  const platform::Clock& clock;

  // What every runner that start_sync starts meets outside itself; the real ones unless a test
  // replaces them before the first runner starts.
  RunnerServices runner_services;
  // The checks that a saved folder must pass before it is resumed.
  SavedFolderCheck check_saved_folder;
};

// Takes the runner out of `runner` (when there is one), sets its stop flag, counts it in
// `stopping_runners` and hands it to a reaper thread that joins it. Never waits for the runner,
// so it may be called on the runner's own thread.
void stop_sync(DaemonState& state);

// Sets the stop flag of a runner already taken out of `runner`, counts it in `stopping_runners`
// and hands it to a reaper thread that joins it and then takes it off the count. Never waits.
void hand_to_reaper(DaemonState& state, std::unique_ptr<RunnerHandle> runner);

// stop_sync, but only when the kept runner was started with a session other than `current`.
void stop_sync_of_other_sessions(DaemonState& state, const SessionRef& current);

// Signs the service out locally after the server refused the session that `runner_session` is.
// When that session is no longer the current one (a newer sign-in replaced it), the current
// sign-in stays and only the runner of the lost session is stopped, if it is still kept.
// Otherwise: `signed_out_reason` := `reason` (or kSessionEndedReason), no session, not
// remembered, no account figures, device.dat removed, and the runner stopped. The settings stay,
// so a later sign-in of the same account resumes the folder.
void on_session_lost(DaemonState& state, const SessionRef& runner_session,
                     std::optional<std::string> reason);

// True once no stopped runner is still winding down; false when one still is after 5 seconds
// (polled every 50 ms).
bool wait_sync_stopped(DaemonState& state);

}  // namespace vandu
