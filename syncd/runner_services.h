// What a sync runner meets outside itself: the clock of all its waits, the remote check, the
// pass, the folder watcher, the notifications and the log. The service runs on the real ones
// (default_runner_services); tests hand in their own, so that whole hours of a runner's life
// take milliseconds and no wait is one that a test cannot skip.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "core/session/session.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/sync_error.h"
#include "platform/clock.h"
#include "syncd/folder_watcher.h"
#include "syncd/log_function.h"
#include "syncd/notifier.h"
#include "syncd/remote_check.h"
#include "syncd/service_log.h"

namespace vandu {

class PendingChanges;

using RemoteCheckFunction = std::function<RemoteCheck(const ApiSession&)>;
using PassFunction = std::function<std::expected<SyncSummary, SyncError>(
    const ApiSession&, const SyncFolder&, const PassControl&, SharedProgress&)>;

struct RunnerServices {
  const platform::Clock* clock = &platform::real_clock();
  RemoteCheckFunction check_remote;
  PassFunction run_pass;
  WatcherFactory start_watcher;
  std::shared_ptr<Notifier> notifier;
  LogFunction log;
};

// One pass of the sync engine. Unsettled local changes are remembered in `pending`, or in the
// process-wide table when none is given.
PassFunction engine_pass(PendingChanges* pending = nullptr);

// The real ones: check_remote, the engine's pass, the inotify watcher, desktop notifications,
// and `log`, on `clock`.
RunnerServices default_runner_services(ServiceLog& log, const platform::Clock& clock);

}  // namespace vandu
