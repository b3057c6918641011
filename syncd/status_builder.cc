/*
 * Gathers one status answer from the shared state, the running sync and the saved settings. The
 * parts are read one after another under separate locks, so the answer is not a snapshot of a
 * single moment. What the runner is doing and what the settings hold go into separate fields, so
 * the saved folder and mode are reported even when nothing runs.
 */
#include "syncd/status_builder.h"

#include <algorithm>

#include "core/session/sign_in.h"

namespace vandu {

DaemonStatus build_status(DaemonState& state) {
  DaemonStatus status;
  if (const SessionRef session = state.session.get()) {
    status.logged_in_as = session->email();
  }
  status.remembered = state.remembered.get();
  // A restore that has not yet given way to a sign-in is the only one there is to tell.
  if (const std::optional<PendingRestore> restoring = state.restoring.get();
      restoring && !status.logged_in_as) {
    status.restoring_as = restoring->email;
    status.restore_retrying = restoring->retrying;
  }

  // The runner lock is held for the whole block, since `start_sync` replaces the handle under the
  // same lock. The locks of the status record are taken one at a time inside it, never nested in
  // each other here.
  state.runner.with([&](const std::unique_ptr<RunnerHandle>& runner) {
    if (!runner) {
      // While a stopped runner is still finishing, the stopping note takes the place of the
      // state's own note.
      status.note = state.stopping_runners->load() > 0 ? std::optional(std::string(kStoppingNote))
                                                       : state.note.get();
      return;
    }
    RunnerStatus& kept = *runner->status;
    status.syncing_path = runner->path;
    status.mode = runner->mode;
    status.excluded = runner->excluded;
    {
      std::lock_guard lock(kept.status_mu);
      status.note = kept.note;
    }
    flush_activity(kept);
    {
      std::lock_guard lock(kept.recent_mu);
      // The cap keeps the copy inside the list: with fewer entries than `kStatusRecentItems` all
      // are taken, otherwise those at the front.
      const std::size_t count = std::min(kept.recent.size(), kStatusRecentItems);
      status.recent.assign(kept.recent.begin(), kept.recent.begin() + count);
    }
    {
      std::lock_guard lock(kept.problems_mu);
      status.problems = kept.problems;
    }
    // Zero means that no check has been recorded, so the field stays unset instead of showing a
    // time of 0.
    if (const std::uint64_t last_check = kept.last_check.load(); last_check != 0) {
      status.last_check = last_check;
    }
    status.progress = kept.progress->current();
    status.upload_new_only = runner->upload_new_only;
    {
      std::lock_guard lock(kept.status_mu);
      status.sync_status = kept.code;
    }
  });

  if (const std::optional<AccountInfo> account = state.account.get()) {
    status.plan_name = account->plan_name;
    status.quota_bytes = account->quota;
    status.used_bytes = account->used;
  }
  state.settings.with([&](const Settings& settings) {
    status.saved_path = settings.local_path;
    status.saved_mode = settings.mode;
    status.saved_excluded = settings.excluded;
    status.paused = settings.paused;
    status.saved_upload_new_only = settings.upload_new_only;
  });
  status.autostart = state.autostart.load();
  status.daemon_version = std::string(kClientVersion);
  status.signed_out_reason = state.signed_out_reason.get();
  return status;
}

}  // namespace vandu
