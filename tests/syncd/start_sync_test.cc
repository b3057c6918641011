// Starting and stopping the sync runner in the shared state with real threads: what the runner
// gets, a start while a pass is under way (never waited for, the pass lock keeping the two
// apart), a session the server rejects, a new sign-in while a runner runs, resuming the saved
// folder, and quitting.
#include "syncd/start_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "syncd/quit_service.h"
#include "syncd/resume_saved_folder.h"
#include "syncd/state_file_path.h"
#include "syncd/status_builder.h"
#include "syncd/sync_commands.h"
#include "tests/syncd/service_fixture.h"

namespace vandu {
namespace {

using testing::eventually;
using testing::offline_session;

// Runs start_sync and the calls around it on a shared state while real runner threads work. A test
// puts its own function in place of the sync pass with set_pass, starts a runner, and learns from
// promises and atomics what the pass was given and when it ran. The state keeps the current
// runner's handle in state.runner, and runners that were told to stop but have not ended are
// counted in state.stopping_runners. Since runners act on their own threads, later effects are
// polled with eventually. A pass that captures a test's locals by reference must have ended before
// they go away, which is why such tests finish with stop_runners.
struct StartSyncTest : ::testing::Test, testing::ServiceFixture {};

// effective is what should reach the runner: upload_new_only counts only with BackupOnly. Asked
// for with Sync it becomes false, with BackupOnly it stays true.
struct ModeCase {
  SyncMode mode;
  bool upload_new_only;  // as asked
  bool effective;
  std::string log_line;
};

TEST_F(StartSyncTest, TheRunnerGetsItsFolderAndTheStateKeepsItsHandle) {
  const std::vector<ModeCase> cases = {
      {SyncMode::Sync, true, false, "syncing /home/ann/Vandu (mode Sync)"},
      {SyncMode::DownloadOnly, true, false, "syncing /home/ann/Vandu (mode DownloadOnly)"},
      {SyncMode::BackupOnly, true, true, "syncing /home/ann/Vandu (mode BackupOnly)"},
      {SyncMode::BackupOnly, false, false, "syncing /home/ann/Vandu (mode BackupOnly)"},
  };
  for (const ModeCase& row : cases) {
    // Shared ownership lets the pass function outlive this round of the loop, as the runner may go
    // on making passes after the checks are done.
    auto seen = std::make_shared<std::promise<SyncFolder>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    const SessionRef session = offline_session();
    set_pass([seen, first, of_runner = session.get()](
                 const ApiSession& of, const SyncFolder& folder, const PassControl&) {
      // The runner of the row before may still call the pass, so only this row's session, compared
      // by address, may answer. The exchange lets just the first such pass set the promise,
      // because setting it twice throws.
      if (&of == of_runner && first->exchange(false)) {
        seen->set_value(folder);
      }
      return SyncSummary{};
    });
    // A note left by an earlier failed start must be cleared by a start that works.
    state.note.set("Syncing did not start: earlier");
    start_sync(state, session, "/home/ann/Vandu", row.mode, {"Archive", "Photos/Old"},
               row.upload_new_only, false, std::nullopt);
    EXPECT_EQ(state.note.get(), std::nullopt);
    // Blocks until the runner's thread has made its first pass, so the folder checked below is the
    // one the pass really received.
    const SyncFolder folder = seen->get_future().get();
    EXPECT_EQ(folder.local_path, "/home/ann/Vandu");
    EXPECT_EQ(folder.state_path, state_file_path("/home/ann/Vandu", folders.env));
    EXPECT_THAT(folder.excluded, ::testing::ElementsAre("Archive", "Photos/Old"));
    EXPECT_EQ(folder.mode, row.mode);
    EXPECT_EQ(folder.upload_new_only, row.effective);
    EXPECT_TRUE(folder.trash_local);
    // ASSERT_TRUE returns only from this lambda, which is enough to keep a null handle from being
    // dereferenced.
    state.runner.with([&](const std::unique_ptr<RunnerHandle>& kept) {
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->path, "/home/ann/Vandu");
      EXPECT_EQ(kept->mode, row.mode);
      EXPECT_EQ(kept->upload_new_only, row.effective);
      EXPECT_EQ(kept->session, session);
      EXPECT_FALSE(kept->paused->load());
    });
    EXPECT_TRUE(logged(row.log_line));
    EXPECT_TRUE(std::filesystem::is_directory(folders.data() / "state"));
  }
  EXPECT_TRUE(logged("sync started for /home/ann/Vandu (mode BackupOnly, 2 folder(s) excluded)"));
}

TEST_F(StartSyncTest, APausedRunnerMakesNoCheckUntilItsFlagIsCleared) {
  start_sync(state, offline_session(), "/home/ann/Vandu", SyncMode::Sync, {}, false, true,
             std::nullopt);
  EXPECT_TRUE(logged("syncing /home/ann/Vandu (mode Sync, paused)"));
  const auto slept = clock.slept();
  // No check having run proves nothing if the thread has not got going. Waiting until the clock
  // has slept over 100 seconds more shows that the runner is looping while paused.
  ASSERT_TRUE(eventually([&] { return clock.slept() > slept + std::chrono::seconds(100); }));
  EXPECT_EQ(checks.load(), 0);
  // The flag in the handle is the one the runner reads, so clearing it is enough and no new start
  // is needed.
  state.runner.with([](const std::unique_ptr<RunnerHandle>& kept) { kept->paused->store(false); });
  EXPECT_TRUE(eventually([&] { return checks.load() > 0; }));
}

// Pause ends the pass under way at its next safe point without ending the runner; the status
// says paused at once, and Resume starts a pass.
TEST_F(StartSyncTest, APauseEndsThePassUnderWayAndAResumeStartsANewOne) {
  std::promise<void> inside;
  std::atomic<bool> first{true};
  std::atomic<bool> ended_by_its_stop{false};
  std::atomic<int> passes{0};
  set_pass([&](const ApiSession&, const SyncFolder&, const PassControl& control) {
    ++passes;
    SyncSummary summary;
    // Only the first pass signals and lingers; later ones return at once, so the pass after the
    // resume can be counted quickly.
    if (first.exchange(false)) {
      inside.set_value();
      // A long pass: it ends at its stop, or gives up after ten seconds.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Real time is used for the limit, so a pause that never reaches the pass fails the checks
      // below instead of hanging the test.
      while (!control.stop_requested() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ended_by_its_stop = control.stop_requested();
      summary.stopped = ended_by_its_stop;
    }
    return summary;
  });
  start_sync(state, offline_session(), "/home/ann/Vandu", SyncMode::Sync, {}, false, false,
             std::nullopt);
  // Pausing before this point could find no pass to interrupt.
  inside.get_future().wait();

  set_paused(state, true);
  EXPECT_TRUE(build_status(state).paused);
  ASSERT_TRUE(
      eventually([&] { return log_text().find("sync pass stopped after") != std::string::npos; }));
  // Tells a pass ended by its stop from one that ran into the ten-second limit.
  EXPECT_TRUE(ended_by_its_stop.load());
  EXPECT_TRUE(has_runner());
  EXPECT_FALSE(logged("sync stopped"));
  EXPECT_NE(build_status(state).note, "Stopped");
  // Counted after the first pass has ended, so a higher number can only come from a new pass.
  const int before = passes.load();

  set_paused(state, false);
  EXPECT_TRUE(eventually([&] { return passes.load() > before; }));
  EXPECT_FALSE(build_status(state).paused);
  // The pass function refers to this test's locals, so the runner has to end before they are
  // destroyed.
  stop_runners();
}

TEST_F(StartSyncTest, AStartDuringAPassReturnsAtOnceAndThePassesNeverOverlap) {
  std::promise<void> old_inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> new_passes{0};
  const SessionRef old_session = offline_session();
  set_pass([&](const ApiSession& session, const SyncFolder&, const PassControl&) {
    // Counts the passes inside at the same moment and keeps the highest count. An overlap of the
    // old and new runner would make it 2.
    most = std::max(most.load(), ++inside);
    if (&session == old_session.get()) {
      old_inside.set_value();
      released.wait();  // finishing a file: the stop flag alone does not end it
    } else {
      ++new_passes;
    }
    --inside;
    return SyncSummary{};
  });
  start_sync(state, old_session, "/home/ann/Old", SyncMode::Sync, {}, false, false, std::nullopt);
  // The old pass must hold its place before the second start, or there would be nothing for the
  // new runner to wait for.
  old_inside.get_future().wait();

  start_sync(state, offline_session(), "/home/ann/New", SyncMode::Sync, {}, false, false,
             std::nullopt);
  // The old pass is still held by the promise, so reaching this line shows that start_sync did not
  // wait for it. The count of 1 is the old runner, told to stop but not yet ended.
  EXPECT_EQ(state.stopping_runners->load(), 1u);
  // The status is answered while the old pass goes on, and shows the new runner waiting.
  ASSERT_TRUE(eventually([&] {
    const DaemonStatus status = build_status(state);
    return status.progress && status.progress->verb == "Waiting for the previous sync to stop";
  }));
  const DaemonStatus waiting = build_status(state);
  EXPECT_EQ(waiting.syncing_path, "/home/ann/New");
  EXPECT_EQ(waiting.sync_status, SyncStatus::Syncing);
  // The new runner is already the one shown in the status, yet it has made no pass while the old
  // one is inside.
  EXPECT_EQ(new_passes.load(), 0);

  // Lets the old pass return; its runner then ends and leaves the count, and the new runner gets
  // its turn.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return state.stopping_runners->load() == 0; }));
  EXPECT_TRUE(eventually([&] { return new_passes.load() > 0; }));
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(logged("waiting for the previous sync pass to stop"));
  stop_runners();
}

TEST_F(StartSyncTest, ARejectedSessionSignsTheServiceOutAndEndsTheRunner) {
  const SessionRef session = offline_session();
  // Session, remembered flag and account are filled in first so that the checks below can see each
  // one cleared.
  state.session.set(session);
  state.remembered.set(true);
  state.account.set(AccountInfo{"Free", 10, 1});
  set_pass([](const ApiSession&, const SyncFolder&,
              const PassControl&) -> std::expected<SyncSummary, SyncError> {
    // The server's message in this error is the text expected later as signed_out_reason.
    return std::unexpected(SyncError::from_api(
        ApiError::server(403, "account_suspended", "Your account was suspended.")));
  });
  start_sync(state, session, "/home/ann/Vandu", SyncMode::Sync, {}, false, false, std::nullopt);
  // Both conditions are needed: the handle leaves the state, and the runner is no longer counted
  // as stopping.
  ASSERT_TRUE(eventually([&] { return !has_runner() && state.stopping_runners->load() == 0; }));
  EXPECT_EQ(state.session.get(), nullptr);
  EXPECT_FALSE(state.remembered.get());
  EXPECT_EQ(state.account.get(), std::nullopt);
  EXPECT_EQ(state.signed_out_reason.get(), "Your account was suspended.");
  EXPECT_THAT(notifier->shown(), ::testing::ElementsAre("- Vandu: sign in again"));
  EXPECT_TRUE(logged("session lost: signing out locally"));
  EXPECT_TRUE(logged("sync stopped"));
}

// The folder saved for Ann, enabled.
void save_folder(DaemonState& state, std::optional<std::string> account, bool paused = false) {
  state.settings.with([&](Settings& settings) {
    settings.local_path = "/home/ann/Vandu";
    // BackupOnly is needed for the upload_new_only set below to reach the runner; with another
    // mode it would be turned off.
    settings.mode = SyncMode::BackupOnly;
    settings.account = std::move(account);
    settings.excluded = {"Archive"};
    settings.enabled = true;
    settings.paused = paused;
    settings.upload_new_only = true;
  });
}

TEST_F(StartSyncTest, ANewSignInRestartsTheRunnerWithItsSession) {
  save_folder(state, "ann@example.com");
  const SessionRef first = offline_session("ann@example.com");
  state.session.set(first);
  resume_saved_folder(state);
  ASSERT_TRUE(has_runner());

  const SessionRef second = offline_session("ann@example.com");
  state.session.set(second);
  // The new session is put in the state first, because the restarted runner takes its session from
  // there. The same account signed in, so the saved folder goes on with its mode and options.
  resume_after_sign_in(state);
  state.runner.with([&](const std::unique_ptr<RunnerHandle>& kept) {
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->session, second);
    EXPECT_EQ(kept->mode, SyncMode::BackupOnly);
    EXPECT_TRUE(kept->upload_new_only);
  });
  // The replaced runner has to be gone before the next sign-in, so that the two stops are not
  // mixed up.
  EXPECT_TRUE(eventually([&] { return state.stopping_runners->load() == 0; }));

  // Another account: the old runner stops and the saved folder is not synced for it.
  state.session.set(offline_session("bob@example.com"));
  resume_after_sign_in(state);
  EXPECT_FALSE(has_runner());
  // Syncing is turned off in memory and in the settings file, so a later load does not bring Ann's
  // folder back under Bob's session.
  EXPECT_FALSE(state.settings.get().enabled);
  EXPECT_FALSE(load_settings(folders.env).enabled);
  EXPECT_TRUE(logged("a different account signed in: the saved folder is not resumed"));
}

TEST_F(StartSyncTest, TheSavedFolderIsResumedOnlyWhenItMayRun) {
  // Nobody signed in.
  save_folder(state, std::nullopt);
  // The folder is enabled and has a mode, so the missing session is the only thing that stops it.
  resume_saved_folder(state);
  EXPECT_FALSE(has_runner());

  // Not enabled, or no mode.
  state.session.set(offline_session("ann@example.com"));
  state.settings.with([](Settings& settings) { settings.enabled = false; });
  resume_saved_folder(state);
  // Enabling it again leaves the missing mode as the only obstacle.
  state.settings.with([](Settings& settings) {
    settings.enabled = true;
    settings.mode.reset();
  });
  resume_saved_folder(state);
  EXPECT_FALSE(has_runner());

  // Refused by the folder checks.
  save_folder(state, "ann@example.com");
  // A returned text is the reason for refusing and an empty result lets the folder through. The
  // reason appears in the note after "Syncing did not start: " and in the log.
  state.check_saved_folder = [](std::string_view folder) -> std::optional<std::string> {
    EXPECT_EQ(folder, "/home/ann/Vandu");
    return "A whole drive can't be synced.";
  };
  resume_saved_folder(state);
  EXPECT_FALSE(has_runner());
  EXPECT_EQ(state.note.get(), "Syncing did not start: A whole drive can't be synced.");
  EXPECT_EQ(build_status(state).note, "Syncing did not start: A whole drive can't be synced.");
  EXPECT_TRUE(
      logged("the saved folder /home/ann/Vandu is not resumed: A whole drive can't be synced."));

  // A folder with no account is resumed for whoever signs in, paused as it was saved.
  state.check_saved_folder = [](std::string_view) { return std::nullopt; };
  // Also puts back what the steps above changed, and the check now accepts the folder.
  save_folder(state, std::nullopt, /*paused=*/true);
  resume_saved_folder(state);
  state.runner.with([](const std::unique_ptr<RunnerHandle>& kept) {
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->paused->load());
    EXPECT_EQ(kept->excluded, std::vector<std::string>{"Archive"});
  });
  // The refusal's note from the step before is gone once the runner starts.
  EXPECT_EQ(state.note.get(), std::nullopt);

  // With a runner kept, nothing changes.
  const SessionRef kept_session =
      state.runner.with([](const std::unique_ptr<RunnerHandle>& kept) { return kept->session; });
  state.session.set(offline_session("ann@example.com"));
  // Unlike resume_after_sign_in, this call does not replace a running runner, even when the
  // state's session has changed.
  resume_saved_folder(state);
  EXPECT_EQ(
      state.runner.with([](const std::unique_ptr<RunnerHandle>& kept) { return kept->session; }),
      kept_session);
}

TEST_F(StartSyncTest, QuittingStopsTheRunnerAndEndsTheProcessWithStatusZero) {
  // The threadsafe style runs the test binary again for the child instead of going on from a plain
  // fork, which matters in a program that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so quitting ends only that one. If quit_service returned,
  // the block would finish without exiting and the test would fail.
  EXPECT_EXIT(
      {
        std::promise<void> inside;
        set_pass([&](const ApiSession&, const SyncFolder&, const PassControl& control) {
          inside.set_value();
          // Blocks while the stop flag is false, so the pass can end only after quit_service has
          // raised it. Waiting on inside first makes sure that a pass is really under way at the
          // quit.
          control.stop->wait(false);
          return SyncSummary{};
        });
        start_sync(state, offline_session(), "/home/ann/Vandu", SyncMode::Sync, {}, false, false,
                   std::nullopt);
        inside.get_future().wait();
        quit_service(state);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StateFilePath, NamesOneFilePerFolderKeepingLetterCase) {
  testing::ServiceFolders folders;
  const std::filesystem::path path = state_file_path("/home/ann/Sync", folders.env);
  EXPECT_EQ(path.parent_path(), folders.data() / "state");
  EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex("pair-[0-9a-f]{16}\\.json"));
  // Trailing slashes do not count, so one folder spelled in these ways shares one state file.
  // Letter case does count: Sync and sync are different folders and get different names.
  EXPECT_EQ(state_file_path("/home/ann/Sync/", folders.env), path);
  EXPECT_EQ(state_file_path("/home/ann/Sync//", folders.env), path);
  EXPECT_NE(state_file_path("/home/ann/sync", folders.env), path);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));  // nothing is created
}

}  // namespace
}  // namespace vandu
