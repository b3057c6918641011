/*
 * Assembles the real functions and objects that a sync runner works with. The pass is a closure
 * over the engine, and one log closure is shared by the watcher, the notifier and the runner
 * itself.
 */
#include "syncd/runner_services.h"

#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/sync_pass.h"

namespace vandu {

// The returned function keeps the bare pointer, so a table given here must outlive every copy of
// that function.
PassFunction engine_pass(PendingChanges* pending) {
  return [pending](const ApiSession& session, const SyncFolder& folder, const PassControl& control,
                   SharedProgress& progress) {
    // Made anew for each pass, because it depends on that pass's session. The other four parts are
    // carried over as they are; only the pending table can be exchanged.
    const PassEnvironment process = default_pass_environment(session);
    const PassEnvironment env{process.clock, process.process, process.files,
                              pending != nullptr ? *pending : process.pending, process.renames};
    return run_sync_pass(session, folder, control, &progress, env);
  };
}

RunnerServices default_runner_services(ServiceLog& log, const platform::Clock& clock) {
  // Holds `log` by reference and is copied into the services, the watcher factory and the
  // notifier, so `log` must outlive them all. The same goes for `clock`, which is kept as a
  // pointer.
  LogFunction log_line = [&log](std::string_view text) { log.line(text); };
  RunnerServices services;
  services.clock = &clock;
  services.check_remote = check_remote;
  services.run_pass = engine_pass();
  services.start_watcher = [log_line](const std::filesystem::path& folder, SharedFlag rescan,
                                      SharedFlag changed) {
    return start_watcher(folder, std::move(rescan), std::move(changed), log_line);
  };
  services.notifier = std::make_shared<DesktopNotifier>(log_line);
  services.log = log_line;
  return services;
}

}  // namespace vandu
