// The status record built from the shared state and the kept runner, as a table of states:
// signed out, restoring the remembered sign-in, idle, syncing with progress, paused, the
// mass-deletion guard, over the storage limit, stopping, and the texts that say why nothing
// syncs.
#include "syncd/status_builder.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/daemon_status_printer.h"
#include "tests/syncd/service_fixture.h"

namespace vandu {
namespace {

// A kept runner without a thread, whose records the case fills in.
RunnerHandle& keep_runner(DaemonState& state) {
  // The state owns the runner, so the returned reference is valid only until `state.runner` is set
  // again.
  auto handle = std::make_unique<RunnerHandle>();
  handle->path = "/home/ann/Vandu";
  handle->mode = SyncMode::BackupOnly;
  handle->excluded = {"Archive"};
  handle->upload_new_only = true;
  handle->status = std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>());
  // The handle takes copies of the shared flags, so a case can change them through the handle
  // after this function has returned.
  const RunnerFlags flags = RunnerFlags::make(false);
  handle->stop = flags.stop;
  handle->changed = flags.changed;
  handle->sync_now = flags.sync_now;
  handle->accept_deletions = flags.accept_deletions;
  handle->restore_missing = flags.restore_missing;
  handle->paused = flags.paused;
  // Taken before the move, which leaves `handle` null. The runner itself stays at its address, so
  // the reference remains good.
  RunnerHandle& kept = *handle;
  state.runner.set(std::move(handle));
  return kept;
}

void sign_in(DaemonState& state) {
  // These values reappear in `syncing()` as the expected name, plan, quota and use; a change here
  // has to be made there too.
  state.session.set(testing::offline_session("ann@example.com"));
  state.remembered.set(true);
  state.account.set(AccountInfo{"Plus", 200, 12});
}

// What every case starts from: signed out, nothing saved.
DaemonStatus signed_out() {
  DaemonStatus status;
  // The record is compared whole, so this text has to follow the version the service reports.
  // Every field not set here is expected at its default.
  status.daemon_version = "0.1.1";
  return status;
}

// Signed in, with the runner of `keep_runner` in `code` with `note`.
DaemonStatus syncing(SyncStatus code, std::optional<std::string> note) {
  // Mirrors what `sign_in` and `keep_runner` put into the state, leaving only the status code and
  // the note to the case.
  DaemonStatus status = signed_out();
  status.logged_in_as = "ann@example.com";
  status.remembered = true;
  status.plan_name = "Plus";
  status.quota_bytes = 200;
  status.used_bytes = 12;
  status.syncing_path = "/home/ann/Vandu";
  status.mode = SyncMode::BackupOnly;
  status.excluded = {"Archive"};
  status.upload_new_only = true;
  status.sync_status = code;
  status.note = std::move(note);
  return status;
}

// `setup` runs inside the test on a fresh state, while `expected` is a finished record built when
// the table is registered.
struct StatusCase {
  std::string name;
  std::function<void(DaemonState&)> setup;
  DaemonStatus expected;
};

// A case by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class StatusBuilding : public ::testing::TestWithParam<StatusCase>,
                       public testing::ServiceFixture {};

TEST_P(StatusBuilding, GathersTheState) {
  GetParam().setup(state);
  // One comparison covers the whole record, so a field that is filled when it should be empty
  // fails a case just as a wrong value does.
  EXPECT_EQ(build_status(state), GetParam().expected);
  // No case has a thread that would take its runner away or count the stopping ones down, so both
  // are put back by hand before the fixture goes.
  state.runner.set(nullptr);
  state.stopping_runners->store(0);
}

// Fixed times, so that the expected records can be compared exactly.
const ActivityEvent kUploaded{1'797'336'000, ActivityKind::Uploaded, "a.txt", std::nullopt};
const ActivityEvent kProblem{1'797'336'000, ActivityKind::Error, "b.txt", "in use"};
const ProgressInfo kProgress{"Uploading", 1, 4, "c.txt", 10, 20, 1, 500, 1'797'335'990};

INSTANTIATE_TEST_SUITE_P(
    Service, StatusBuilding,
    ::testing::Values(
        StatusCase{"SignedOutWithNothingSaved", [](DaemonState&) {}, signed_out()},
        StatusCase{"SignedOutWithAReason",
                   [](DaemonState& state) {
                     state.signed_out_reason.set("Your account was suspended.");
                     state.autostart = true;
                     // With nobody signed in, the settings appear only in the `saved_` fields. The
                     // exception is `paused`, which is taken from the settings even without a
                     // runner.
                     state.settings.with([](Settings& settings) {
                       settings.local_path = "/home/ann/Vandu";
                       settings.mode = SyncMode::Sync;
                       settings.excluded = {"Old"};
                       settings.paused = true;
                       settings.upload_new_only = true;
                     });
                   },
                   [] {
                     DaemonStatus status = signed_out();
                     status.signed_out_reason = "Your account was suspended.";
                     status.autostart = true;
                     status.saved_path = "/home/ann/Vandu";
                     status.saved_mode = SyncMode::Sync;
                     status.saved_excluded = {"Old"};
                     status.paused = true;
                     status.saved_upload_new_only = true;
                     return status;
                   }()},
        StatusCase{"RestoringTheRememberedSignIn",
                   [](DaemonState& state) {
                     // The second value comes out as `restore_retrying`.
                     state.restoring.set(PendingRestore{"ann@example.com", true});
                   },
                   [] {
                     DaemonStatus status = signed_out();
                     status.restoring_as = "ann@example.com";
                     status.restore_retrying = true;
                     return status;
                   }()},
        StatusCase{"ARestoreThatASignInCameBefore",
                   [](DaemonState& state) {
                     sign_in(state);
                     // A sign-in wins over a restore still pending: the expected record has ann's
                     // account and no trace of bob.
                     state.restoring.set(PendingRestore{"bob@example.com", true});
                   },
                   [] {
                     // Signed in but with no runner kept, so everything that describes a running
                     // sync is taken out again and only the account remains.
                     DaemonStatus status = syncing(SyncStatus::Idle, std::nullopt);
                     status.syncing_path.reset();
                     status.mode.reset();
                     status.sync_status.reset();
                     status.excluded.clear();
                     status.upload_new_only = false;
                     return status;
                   }()},
        StatusCase{"TheSavedFolderRefused",
                   [](DaemonState& state) {
                     sign_in(state);
                     // With no runner to give a note, the state's own note is what tells the user
                     // why nothing syncs.
                     state.note.set("Syncing did not start: That is a file, not a folder.");
                   },
                   [] {
                     DaemonStatus status = syncing(SyncStatus::Idle, std::nullopt);
                     status.syncing_path.reset();
                     status.mode.reset();
                     status.sync_status.reset();
                     status.excluded.clear();
                     status.upload_new_only = false;
                     status.note = "Syncing did not start: That is a file, not a folder.";
                     return status;
                   }()},
        StatusCase{"StoppingARunner",
                   [](DaemonState& state) {
                     // The earlier note is set to show that it is hidden: while the count of
                     // stopping runners is above zero, the "Stopping" text takes its place.
                     state.note.set("Syncing did not start: earlier");
                     state.stopping_runners->store(1);
                   },
                   [] {
                     DaemonStatus status = signed_out();
                     status.note = "Stopping: finishing the file in progress...";
                     return status;
                   }()},
        StatusCase{"AFreshRunnerBeforeItsFirstCheck",
                   [](DaemonState& state) {
                     // A runner that hasn't checked yet already reports Idle, with no note and no
                     // time of a last check.
                     sign_in(state);
                     keep_runner(state);
                   },
                   syncing(SyncStatus::Idle, std::nullopt)},
        StatusCase{"IdleWithActivityAndProblems",
                   [](DaemonState& state) {
                     sign_in(state);
                     // The runner belongs to the state, so this reference lasts until the test
                     // clears it.
                     RunnerStatus& runner = *keep_runner(state).status;
                     set_runner_status(runner, SyncStatus::Idle, "Up to date");
                     runner.last_check = 1'797'336'010;
                     // Activity is pushed into the shared progress, not the runner's own list; it
                     // reaches `recent` when the status is built.
                     runner.progress->push_activity(kUploaded);
                     // Written without its lock, which is fine only because no runner thread
                     // exists here.
                     runner.problems = {kProblem};
                   },
                   [] {
                     DaemonStatus status = syncing(SyncStatus::Idle, "Up to date");
                     status.last_check = 1'797'336'010;
                     status.recent = {kUploaded};
                     status.problems = {kProblem};
                     return status;
                   }()},
        StatusCase{"SyncingWithProgress",
                   [](DaemonState& state) {
                     sign_in(state);
                     RunnerStatus& runner = *keep_runner(state).status;
                     set_runner_status(runner, SyncStatus::Syncing, std::nullopt);
                     // The current step is changed through a callback, because the progress is
                     // shared with whoever builds the status.
                     runner.progress->with_current(
                         [](std::optional<ProgressInfo>& current) { current = kProgress; });
                   },
                   [] {
                     DaemonStatus status = syncing(SyncStatus::Syncing, std::nullopt);
                     status.progress = kProgress;
                     return status;
                   }()},
        StatusCase{"PausedByTheUser",
                   [](DaemonState& state) {
                     sign_in(state);
                     // The user's pause shows in `paused` while the status code stays Idle. It is
                     // a different thing from the code Paused, which the guard's case below has
                     // with `paused` false.
                     keep_runner(state).paused->store(true);
                     state.settings.with([](Settings& settings) { settings.paused = true; });
                   },
                   [] {
                     DaemonStatus status = syncing(SyncStatus::Idle, std::nullopt);
                     status.paused = true;
                     return status;
                   }()},
        StatusCase{"TheGuardWaitsForTheUser",
                   [](DaemonState& state) {
                     sign_in(state);
                     // Here the code is Paused although the user paused nothing, so a reader of
                     // the record needs the note to tell the two apart.
                     set_runner_status(*keep_runner(state).status, SyncStatus::Paused,
                                       "120 files went missing");
                   },
                   syncing(SyncStatus::Paused, "120 files went missing")},
        StatusCase{"OverTheStorageLimit",
                   [](DaemonState& state) {
                     sign_in(state);
                     // The code and the note pass through unchanged; building the status adds no
                     // text of its own for this state.
                     set_runner_status(*keep_runner(state).status, SyncStatus::OverLimit,
                                       "Your account is over its storage limit.");
                   },
                   syncing(SyncStatus::OverLimit, "Your account is over its storage limit.")}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST(StatusBuildingRecent, HoldsTheTwelveNewestOfFifty) {
  testing::ServiceFixture fixture;
  RunnerStatus& runner = *keep_runner(fixture.state).status;
  // `at` doubles as the order of arrival, which makes the items easy to tell apart: 50 is the
  // newest.
  for (std::uint64_t at = 1; at <= 50; ++at) {
    runner.progress->push_activity({at, ActivityKind::Downloaded, "f", std::nullopt});
  }
  // Building the status has a side effect: it empties the progress's activity into the runner's
  // list, then copies the newest items, newest first.
  const DaemonStatus status = build_status(fixture.state);
  ASSERT_EQ(status.recent.size(), kStatusRecentItems);
  EXPECT_EQ(status.recent.front().at, 50u);
  // Twelve items down from 50 end at 50 - 12 + 1 = 39.
  EXPECT_EQ(status.recent.back().at, 39u);
  EXPECT_EQ(runner.recent.size(), 50u);  // moved into the runner's list, all of them kept
  // Destroys the runner, so `runner` must not be used after this.
  fixture.state.runner.set(nullptr);
}

}  // namespace
}  // namespace vandu
