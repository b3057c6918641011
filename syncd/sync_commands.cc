#include "syncd/sync_commands.h"

#include <fmt/format.h>

#include "syncd/resume_saved_folder.h"

namespace vandu {

[[nodiscard]] std::expected<void, std::string> sync_now(DaemonState& state) {
  if (state.settings.get().paused) {
    return std::unexpected(std::string(kSyncPausedRefusal));
  }
  const bool asked = state.runner.with([](std::unique_ptr<RunnerHandle>& runner) {
    if (!runner) {
      return false;
    }
    runner->sync_now->store(true);
    runner->changed->store(true);
    return true;
  });
  if (!asked) {
    return std::unexpected(std::string(kNothingSyncingRefusal));
  }
  return {};
}

void set_paused(DaemonState& state, bool paused) {
  state.settings.with([&](Settings& settings) {
    settings.paused = paused;
    if (auto saved = save_settings(settings, state.env); !saved) {
      state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
    }
  });
  const bool has_runner = state.runner.with([&](std::unique_ptr<RunnerHandle>& runner) {
    if (!runner) {
      return false;
    }
    runner->paused->store(paused);
    if (paused) {
      request_pass_stop(runner->pass_stop);  // the pass under way ends at its next safe point
    } else {
      runner->sync_now->store(true);
      runner->changed->store(true);
    }
    return true;
  });
  // Outside the runner lock: resuming the saved folder takes it again to start the runner.
  if (!paused && !has_runner) {
    resume_saved_folder(state);
  }
}

}  // namespace vandu
