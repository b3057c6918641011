#include "syncd/daemon_state.h"

#include <fmt/format.h>

#include "platform/internal_error.h"
#include "platform/thread.h"
#include "syncd/remembered_device.h"

namespace vandu {

namespace {

constexpr std::chrono::seconds kStopWait{5};
constexpr std::chrono::milliseconds kStopPoll{50};

// Takes the handle out when `belongs` says it is the one to stop, and hands it to a reaper.
template <typename Belongs>
void stop_runner_if(DaemonState& state, const Belongs& belongs) {
  // Testing and taking happen under one lock, so two callers can't both stop the same runner, and
  // a runner put in place later isn't taken by mistake.
  state.runner.with([&](std::unique_ptr<RunnerHandle>& kept) {
    if (!kept || !belongs(*kept)) {
      return;
    }
    hand_to_reaper(state, std::move(kept));
  });
}

}  // namespace

// `env`, `log` and `clock` are kept as references and must outlive the state.
DaemonState::DaemonState(const platform::Environment& env, ServiceLog& log, std::string server,
                         bool autostart, const platform::Clock& clock)
    : server(std::move(server)),
      settings(load_settings(env)),
      remembered(false),
      autostart(autostart),
      quit(false),
      stopping_runners(std::make_shared<std::atomic<std::uint64_t>>(0)),
      env(env),
      log(log),
      clock(clock),
      runner_services(default_runner_services(log, clock)),
      check_saved_folder(saved_folder_check(env)) {}

void hand_to_reaper(DaemonState& state, std::unique_ptr<RunnerHandle> runner) {
  if (!runner) {
    return;
  }
  request_runner_stop(runner->stop, runner->pass_stop);
  // One cell that every copy of the reaper's body shares, so that the handle is released (and
  // the runner joined) exactly when the body says, before the count goes down.
  auto handle = std::make_shared<std::unique_ptr<RunnerHandle>>(std::move(runner));
  auto counter = state.stopping_runners;
  counter->fetch_add(1);
  ServiceLog& log = state.log;
  platform::spawn_thread(
      "runner-reaper",
      [handle, counter] {
        handle->reset();  // joins the runner's thread
        counter->fetch_sub(1);
      },
      [&log](std::string_view text) { log.report(text); })
      .detach();
}

void stop_sync(DaemonState& state) {
  stop_runner_if(state, [](const RunnerHandle&) { return true; });
}

void stop_sync_of_other_sessions(DaemonState& state, const SessionRef& current) {
  stop_runner_if(state, [&](const RunnerHandle& handle) { return handle.session != current; });
}

void on_session_lost(DaemonState& state, const SessionRef& runner_session,
                     std::optional<std::string> reason) {
  state.log.line("session lost: signing out locally");
  const bool current = state.session.with([&](SessionRef& session) {
    if (!session || session != runner_session) {
      return false;
    }
    session.reset();
    return true;
  });
  if (!current) {
    state.log.line("the lost session was no longer the current sign-in; that sign-in stays");
    stop_runner_if(state,
                   [&](const RunnerHandle& handle) { return handle.session == runner_session; });
    return;
  }
  state.signed_out_reason.set(std::move(reason).value_or(std::string(kSessionEndedReason)));
  state.remembered.set(false);
  state.account.set(std::nullopt);
  if (auto forgotten = forget_remembered_device(state.env); !forgotten) {
    state.log.line(fmt::format("could not forget remembered device: {}", forgotten.error()));
  }
  stop_sync(state);
}

bool wait_sync_stopped(DaemonState& state) {
  if (state.stopping_runners->load() == 0) {
    return true;
  }
  const platform::MonoTime deadline = state.clock.monotonic_now() + kStopWait;
  for (;;) {
    // The count is read after each sleep and before the next look at the deadline, so a runner
    // that ends during the last 50 ms sleep still gives true. Five seconds allow about 100 looks.
    if (state.clock.monotonic_now() >= deadline) {
      return false;
    }
    state.clock.sleep_for(kStopPoll);
    if (state.stopping_runners->load() == 0) {
      return true;
    }
  }
}

}  // namespace vandu
