// The service's shared state for a test, in folders of its own, on a fake clock whose sleeps
// also yield a millisecond of real time (so that threads waiting on it never spin), with runner
// services that the test scripts: a remote check that counts, a pass the test hands in, no
// watcher and recorded notifications. Runners left at the end are stopped and joined.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "syncd/daemon_state.h"
#include "tests/support/file_probe.h"
#include "tests/support/service_folders.h"
#include "tests/syncd/runner_timeline.h"

namespace vandu::testing {

using ScriptedPass = std::function<std::expected<SyncSummary, SyncError>(
    const ApiSession&, const SyncFolder&, const PassControl&)>;

struct ServiceFixture {
  ServiceFixture() {
    yield_on_sleep();
    RunnerServices& services = state.runner_services;
    services.clock = &clock;
    services.check_remote = [this](const ApiSession&) {
      ++checks;
      return RemoteCheck{true, 1, false, 0};
    };
    services.run_pass = [this](const ApiSession& session, const SyncFolder& folder,
                               const PassControl& control, SharedProgress&) {
      ScriptedPass pass;
      {
        std::lock_guard lock(pass_mu);
        pass = scripted_pass;
      }
      return pass ? pass(session, folder, control) : SyncSummary{};
    };
    services.start_watcher = [](const std::filesystem::path&, SharedFlag, SharedFlag) {
      return std::unique_ptr<FolderWatcher>();
    };
    services.notifier = notifier;
  }
  ~ServiceFixture() { stop_runners(); }

  // Stops the runner and waits until every stopped runner is joined; a test whose pass uses its
  // own locals calls this before they go.
  void stop_runners() {
    stop_sync(state);
    EXPECT_TRUE(eventually([this] { return state.stopping_runners->load() == 0; }));
  }

  // Every sleep on the fake clock also yields a millisecond of real time.
  void yield_on_sleep() {
    clock.on_sleep([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  void set_pass(ScriptedPass pass) {
    std::lock_guard lock(pass_mu);
    scripted_pass = std::move(pass);
  }
  bool has_runner() {
    return state.runner.with([](const std::unique_ptr<RunnerHandle>& kept) { return !!kept; });
  }
  std::string log_text() const {
    std::string all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folders.data(), ignored)) {
      if (entry.path().extension() == ".log") {
        all += slurp(entry.path());
      }
    }
    return all;
  }
  bool logged(std::string_view line) const {
    return log_text().find(fmt::format("] {}\n", line)) != std::string::npos;
  }

  ServiceFolders folders;
  platform::FakeClock clock;
  ServiceLog log{folders.env, clock};
  DaemonState state{folders.env, log, "https://api.vandu.example", false, clock};
  std::shared_ptr<RecordingNotifier> notifier =
      std::make_shared<RecordingNotifier>([] { return std::string("-"); });
  std::atomic<int> checks{0};
  std::mutex pass_mu;
  ScriptedPass scripted_pass;
};

}  // namespace vandu::testing
