// A sync runner's loop run on the test's own thread under a fake clock, with a script of what
// happens when (watcher reports, requests, the server's answers): virtual hours take
// milliseconds, and every pass, remote check and notification is recorded with its virtual
// time in seconds.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/api_client.h"
#include "platform/clock.h"
#include "syncd/sync_runner.h"

namespace vandu::testing {

// Records every notification with the virtual time it was shown at.
class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(std::function<std::string()> now) : now_(std::move(now)) {}
  void show_toast(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    shown_.push_back(fmt::format("{} {}", now_(), title));
    bodies_.emplace_back(body);
  }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  std::function<std::string()> now_;
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
  std::vector<std::string> bodies_;
};

// A watcher that is alive until a test says otherwise.
class FakeWatcher : public FolderWatcher {
 public:
  explicit FakeWatcher(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  bool alive() const override { return alive_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

// Waits, with the real clock as a safety net only, until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline SessionRef offline_session(const std::string& email = "ann@example.com") {
  return std::make_shared<ApiSession>(new_api_client("https://api.vandu.example"), email, Key32());
}

struct PassSeen {
  std::string at;  // virtual seconds, one decimal
  PassControl control;
};

class Timeline {
 public:
  using Seconds = double;

  Timeline() {
    services.clock = &clock;
    services.check_remote = [this](const ApiSession&) {
      ++checks;
      return remote(checks);
    };
    services.run_pass = [this](const ApiSession&, const SyncFolder&, const PassControl& control,
                               SharedProgress&) {
      passes.push_back({now(), control});
      return pass(static_cast<int>(passes.size()));
    };
    services.notifier = notifier;
    services.log = [this](std::string_view line) { log.emplace_back(line); };
    inputs.folder.local_path = "/home/ann/Vandu";
    inputs.session = offline_session();
    status = std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>(clock));
    inputs.status = status;
    inputs.flags = flags;
    inputs.session_lost = [this](std::optional<std::string> reason) {
      session_lost.push_back(reason.value_or("(none)"));
    };
    start_ = clock.monotonic_now();
  }

  // Runs `action` at the first wait step at or after `at`.
  Timeline& at(Seconds at, std::function<void()> action) {
    script_.emplace(static_cast<long long>(at * 1000), std::move(action));
    return *this;
  }
  // What a watcher reports for a change in the folder.
  Timeline& change_at(Seconds at) {
    return this->at(at, [this] {
      flags.rescan->store(true);
      flags.changed->store(true);
    });
  }

  // Runs the loop until `end` (virtual), when the stop flag is set, or until it ends by itself.
  void run_until(Seconds end) {
    clock.on_sleep([this, end_ms = static_cast<long long>(end * 1000)] {
      const long long elapsed = elapsed_ms();
      while (!script_.empty() && script_.begin()->first <= elapsed) {
        auto action = std::move(script_.begin()->second);
        script_.erase(script_.begin());
        action();
      }
      if (elapsed >= end_ms) {
        flags.stop->store(true);
      }
    });
    run_sync_runner(std::move(inputs), services);
    ended_at = now();
  }

  // "{seconds} full" or "{seconds} pass" for each pass, in order.
  std::vector<std::string> pass_times() const {
    std::vector<std::string> out;
    for (const PassSeen& seen : passes) {
      out.push_back(fmt::format("{} {}", seen.at, seen.control.full_check ? "full" : "pass"));
    }
    return out;
  }
  bool logged(std::string_view line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now() - start_)
        .count();
  }
  std::string now() const { return fmt::format("{:.1f}", elapsed_ms() / 1000.0); }

  platform::FakeClock clock;
  RunnerInputs inputs;
  // Kept apart from `inputs`, which the run moves away.
  std::shared_ptr<RunnerStatus> status;
  RunnerFlags flags = RunnerFlags::make(false);
  RunnerServices services;
  std::shared_ptr<RecordingNotifier> notifier =
      std::make_shared<RecordingNotifier>([this] { return now(); });

  // The server's answer to the n-th remote check (from 1); by default an unchanging counter.
  std::function<RemoteCheck(int)> remote = [](int) { return RemoteCheck{true, 1, false, 0}; };
  // The result of the n-th pass (from 1); by default a pass with nothing to do.
  std::function<std::expected<SyncSummary, SyncError>(int)> pass = [](int) {
    return SyncSummary{};
  };

  int checks = 0;
  std::vector<PassSeen> passes;
  std::vector<std::string> log;
  std::vector<std::string> session_lost;
  std::string ended_at;

 private:
  platform::MonoTime start_;
  std::multimap<long long, std::function<void()>> script_;
};

}  // namespace vandu::testing
