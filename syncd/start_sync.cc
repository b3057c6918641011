#include "syncd/start_sync.h"

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/thread.h"
#include "syncd/recycle_bin.h"
#include "syncd/state_file_path.h"
#include "syncd/sync_runner.h"

namespace vandu {

namespace {

std::string_view mode_log_name(SyncMode mode) {
  switch (mode) {
    case SyncMode::Sync:
      return "Sync";
    case SyncMode::DownloadOnly:
      return "DownloadOnly";
    case SyncMode::BackupOnly:
      return "BackupOnly";
  }
  return "Sync";
}

// Records the identity of the synced folder, unless the settings name another folder by now.
void record_identity(DaemonState& state, const std::string& folder,
                     const platform::FolderIdentity& identity) {
  state.settings.with([&](Settings& settings) {
    if (settings.local_path != folder || settings.folder_identity == identity) {
      return;
    }
    settings.folder_identity = identity;
    if (auto saved = save_settings(settings, state.env); !saved) {
      state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
    }
  });
}

}  // namespace

void start_sync(DaemonState& state, SessionRef session, std::string folder, SyncMode mode,
                std::vector<std::string> excluded, bool upload_new_only, bool paused,
                std::optional<platform::FolderIdentity> identity) {
  stop_sync(state);
  state.note.set(std::nullopt);

  SessionLostCallback session_lost = [&state, session](std::optional<std::string> reason) {
    on_session_lost(state, session, std::move(reason));
  };

  const bool effective_upload_new_only = upload_new_only && mode == SyncMode::BackupOnly;
  SyncFolder sync_folder;
  sync_folder.local_path = folder;
  sync_folder.state_path = state_file_path(folder, state.env);
  sync_folder.excluded = excluded;
  sync_folder.trash_local = move_to_recycle_bin;
  sync_folder.upload_new_only = effective_upload_new_only;
  sync_folder.mode = mode;
  sync_folder.root_identity = identity;
  // A state folder that cannot be made is reported by the pass when it saves the state.
  static_cast<void>(platform::ensure_data_folder(state.env));
  static_cast<void>(platform::create_folders(sync_folder.state_path.parent_path()));

  const RunnerServices& services = state.runner_services;
  auto status = std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>(*services.clock));
  RunnerFlags flags = RunnerFlags::make(paused);
  std::unique_ptr<FolderWatcher> watcher;
  if (services.start_watcher) {
    watcher = services.start_watcher(sync_folder.local_path, flags.rescan, flags.changed);
  }

  auto handle = std::make_unique<RunnerHandle>();
  handle->path = folder;
  handle->mode = mode;
  handle->excluded = std::move(excluded);
  handle->upload_new_only = effective_upload_new_only;
  handle->status = status;
  handle->stop = flags.stop;
  handle->changed = flags.changed;
  handle->sync_now = flags.sync_now;
  handle->accept_deletions = flags.accept_deletions;
  handle->restore_missing = flags.restore_missing;
  handle->paused = flags.paused;
  handle->pass_stop = flags.pass_stop;
  handle->session = session;

  IdentityCallback identity_found = [&state, folder](const platform::FolderIdentity& found) {
    record_identity(state, folder, found);
  };

  // The runner owns its inputs and a copy of the services, which outlive any later change of
  // the state's.
  auto inputs = std::make_shared<RunnerInputs>(
      RunnerInputs{std::move(sync_folder), std::move(session), status, std::move(flags),
                   std::move(session_lost), std::move(watcher), std::move(identity_found)});
  state.log.line(
      fmt::format("syncing {} (mode {}{})", folder, mode_log_name(mode), paused ? ", paused" : ""));

  // The thread starts while the runner lock is held, so that a runner which loses its session
  // at once finds its own handle kept when it stops itself.
  ServiceLog& log = state.log;
  state.runner.with([&](std::unique_ptr<RunnerHandle>& kept) {
    // Another start came in between: its runner goes to a reaper, never joined here.
    hand_to_reaper(state, std::move(kept));
    handle->thread = platform::spawn_thread(
        "sync-runner",
        [inputs, services]() mutable { run_sync_runner(std::move(*inputs), services); },
        [&log](std::string_view text) { log.report(text); });
    kept = std::move(handle);
  });
}

}  // namespace vandu
