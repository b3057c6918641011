// The service's shared state with real threads: a lost session signs out only while it is the
// current one, stopped runners are reaped and waited for, and activity batches keep their
// order when the runner and the status builder flush at once.
#include "syncd/daemon_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/api/api_client.h"
#include "platform/folders.h"
#include "tests/support/file_probe.h"
#include "tests/support/service_folders.h"

namespace vandu {
namespace {

using ::testing::HasSubstr;
using testing::slurp;

SessionRef make_session(const std::string& email) {
  return std::make_shared<ApiSession>(new_api_client("https://api.vandu.example"), email, Key32());
}

// A runner whose thread ends when it is told to stop (or, when `stuck` is given, only once that
// future is ready).
std::unique_ptr<RunnerHandle> make_runner(SessionRef session, std::shared_future<void> stuck = {}) {
  auto handle = std::make_unique<RunnerHandle>();
  handle->path = "/home/ann/Vandu";
  handle->status = std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>());
  handle->stop = make_flag();
  handle->changed = make_flag();
  handle->sync_now = make_flag();
  handle->accept_deletions = make_flag();
  handle->restore_missing = make_flag();
  handle->paused = make_flag();
  handle->session = std::move(session);
  handle->thread = std::thread([stop = handle->stop, stuck] {
    if (stuck.valid()) {
      stuck.wait();
      return;
    }
    stop->wait(false);
  });
  return handle;
}

// Waits with the real clock (a safety net only) until every stopped runner is joined.
void wait_until_reaped(const DaemonState& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state.stopping_runners->load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(state.stopping_runners->load(), 0u);
}

struct DaemonStateTest : ::testing::Test {
  // The saved settings, in place before the state is built.
  bool write_settings() const {
    EXPECT_TRUE(platform::ensure_data_folder(folders.env));
    std::ofstream(folders.data() / "settings.json")
        << R"({"version":1,"local_path":"/home/ann/Vandu","mode":"sync","enabled":true})";
    return true;
  }
  std::string log_text() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folders.data())) {
      if (entry.path().extension() == ".log") {
        all += slurp(entry.path());
      }
    }
    return all;
  }

  testing::ServiceFolders folders;
  bool settings_written = write_settings();
  platform::FakeClock clock;
  ServiceLog log{folders.env, clock};
  DaemonState state{folders.env, log, "https://api.vandu.example", true, clock};
};

TEST_F(DaemonStateTest, IsBuiltFromTheSavedSettings) {
  EXPECT_EQ(state.server.get(), "https://api.vandu.example");
  EXPECT_EQ(state.settings.get().local_path, "/home/ann/Vandu");
  EXPECT_TRUE(state.settings.get().enabled);
  EXPECT_TRUE(state.autostart.load());
  EXPECT_FALSE(state.session.get());
  EXPECT_FALSE(state.runner.with([](auto& runner) { return runner != nullptr; }));
  EXPECT_FALSE(state.remembered.get());
  EXPECT_FALSE(state.quit.get());
  EXPECT_EQ(state.stopping_runners->load(), 0u);
}

TEST_F(DaemonStateTest, ALostCurrentSessionSignsOutAndKeepsTheSavedFolder) {
  const SessionRef session = make_session("ann@example.com");
  state.session.set(session);
  state.remembered.set(true);
  state.account.set(AccountInfo{"Free", 10, 5});
  std::ofstream(folders.data() / "device.dat") << "sealed";
  state.runner.set(make_runner(session));

  on_session_lost(state, session, std::nullopt);
  EXPECT_EQ(state.signed_out_reason.get(), std::string(kSessionEndedReason));
  EXPECT_FALSE(state.session.get());
  EXPECT_FALSE(state.remembered.get());
  EXPECT_EQ(state.account.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folders.data() / "device.dat"));
  EXPECT_TRUE(state.settings.get().enabled);
  EXPECT_FALSE(state.runner.with([](auto& runner) { return runner != nullptr; }));
  wait_until_reaped(state);
  EXPECT_THAT(log_text(), HasSubstr("] session lost: signing out locally\n"));

  // A reason given by the runner is kept as it is.
  const SessionRef again = make_session("ann@example.com");
  state.session.set(again);
  on_session_lost(state, again, "Your account was suspended.");
  EXPECT_EQ(state.signed_out_reason.get(), "Your account was suspended.");
}

TEST_F(DaemonStateTest, ASessionLostByAnOldRunnerNeverSignsOutANewerLogin) {
  const SessionRef old_session = make_session("ann@example.com");
  const SessionRef new_session = make_session("bob@example.com");
  state.session.set(new_session);
  state.remembered.set(true);
  state.account.set(AccountInfo{"Plus", 100, 1});
  std::ofstream(folders.data() / "device.dat") << "bob's sign-in";

  // The old runner is still the kept one: it is stopped, the newer sign-in stays.
  state.runner.set(make_runner(old_session));
  on_session_lost(state, old_session, std::nullopt);
  EXPECT_EQ(state.session.get(), new_session);
  EXPECT_TRUE(state.remembered.get());
  EXPECT_EQ(state.account.get(), (AccountInfo{"Plus", 100, 1}));
  EXPECT_EQ(state.signed_out_reason.get(), std::nullopt);
  EXPECT_EQ(slurp(folders.data() / "device.dat"), "bob's sign-in");
  EXPECT_FALSE(state.runner.with([](auto& runner) { return runner != nullptr; }));
  wait_until_reaped(state);

  // The newer sign-in's runner is left alone.
  state.runner.set(make_runner(new_session));
  on_session_lost(state, old_session, "late");
  EXPECT_EQ(state.session.get(), new_session);
  EXPECT_TRUE(state.runner.with([](auto& runner) { return runner != nullptr; }));
  EXPECT_EQ(state.stopping_runners->load(), 0u);
  stop_sync(state);
  wait_until_reaped(state);
}

TEST_F(DaemonStateTest, StopSyncHandsTheRunnerToAReaper) {
  stop_sync(state);  // no runner: nothing happens
  EXPECT_EQ(state.stopping_runners->load(), 0u);

  std::promise<void> release;
  state.runner.set(make_runner(make_session("ann@example.com"), release.get_future().share()));
  const SharedFlag stop = state.runner.with([](auto& runner) { return runner->stop; });
  stop_sync(state);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(state.stopping_runners->load(), 1u);

  // A runner whose thread does not end: the wait gives up after 5 seconds (of the fake clock).
  EXPECT_FALSE(wait_sync_stopped(state));
  EXPECT_GE(clock.slept(), std::chrono::seconds(5));
  EXPECT_LT(clock.slept(), std::chrono::milliseconds(5100));

  release.set_value();
  wait_until_reaped(state);
  const auto slept = clock.slept();
  EXPECT_TRUE(wait_sync_stopped(state));
  EXPECT_EQ(clock.slept(), slept);  // answered without sleeping
}

TEST(FlushActivity, KeepsTheFiftyNewestNewestFirst) {
  RunnerStatus status(std::make_shared<SharedProgress>());
  for (std::uint64_t at = 1; at <= 60; ++at) {
    status.progress->push_activity({at, ActivityKind::Uploaded, "f", std::nullopt});
  }
  flush_activity(status);
  ASSERT_EQ(status.recent.size(), kRecentActivityKept);
  EXPECT_EQ(status.recent.front().at, 60u);
  EXPECT_EQ(status.recent.back().at, 11u);
  flush_activity(status);  // nothing pending: nothing changes
  EXPECT_EQ(status.recent.front().at, 60u);
}

TEST(FlushActivity, BatchesTakenAtOnceLandInTheOrderTheyWereTaken) {
  RunnerStatus status(std::make_shared<SharedProgress>());
  constexpr std::uint64_t kEvents = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> out_of_order{0};
  auto flusher = [&] {
    while (!done.load()) {
      flush_activity(status);
      std::lock_guard lock(status.recent_mu);
      for (std::size_t i = 1; i < status.recent.size(); ++i) {
        if (status.recent[i - 1].at <= status.recent[i].at) {
          ++out_of_order;
        }
      }
    }
  };
  std::thread a(flusher);
  std::thread b(flusher);
  for (std::uint64_t at = 1; at <= kEvents; ++at) {
    status.progress->push_activity({at, ActivityKind::Downloaded, "f", std::nullopt});
  }
  done = true;
  a.join();
  b.join();
  flush_activity(status);
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(status.recent.front().at, kEvents);
}

}  // namespace
}  // namespace vandu
