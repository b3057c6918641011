/*
 * Puts the saved folder through a chain of tests and calls start_sync only when none of them stops
 * it. The settings are read once, so every test and the start itself see the same values.
 */
#include "syncd/resume_saved_folder.h"

#include <fmt/format.h>

#include "syncd/start_sync.h"

namespace vandu {

void resume_saved_folder(DaemonState& state) {
  const SessionRef session = state.session.get();
  if (!session) {
    return;
  }
  if (state.runner.with(
          [](const std::unique_ptr<RunnerHandle>& kept) { return kept != nullptr; })) {
    return;
  }
  const Settings settings = state.settings.get();
  // A saved folder without an account skips this test and goes on to the others.
  if (settings.enabled && settings.account && *settings.account != session->email()) {
    state.log.line("a different account signed in: the saved folder is not resumed");
    // Edits the kept settings, not the copy taken above, so that changes made since then survive.
    // If saving fails, the folder is still disabled in memory.
    state.settings.with([&](Settings& kept) {
      kept.enabled = false;
      if (auto saved = save_settings(kept, state.env); !saved) {
        state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
      }
    });
    return;
  }
  if (!settings.mode || !settings.enabled || !settings.local_path) {
    return;
  }
  if (auto problem = state.check_saved_folder(*settings.local_path)) {
    state.log.line(
        fmt::format("the saved folder {} is not resumed: {}", *settings.local_path, *problem));
    state.note.set(fmt::format("Syncing did not start: {}", *problem));
    return;
  }
  start_sync(state, session, *settings.local_path, *settings.mode, settings.excluded,
             settings.upload_new_only, settings.paused, settings.folder_identity);
}

void resume_after_sign_in(DaemonState& state) {
  // Must come first: resume_saved_folder returns at once while a runner is kept, so in the other
  // order the new session would start nothing.
  stop_sync_of_other_sessions(state, state.session.get());
  resume_saved_folder(state);
}

}  // namespace vandu
