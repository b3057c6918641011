// The sync runner's loop under a fake clock: when passes run and whether they are full checks,
// the waits and their back-off, the settling of changes, the watcher's restarts, the storage
// lock, the notifications and their intervals, how a pass's result becomes the status, and how
// quickly a stop is seen. Then two runners on real threads and the process-wide pass lock.
#include "syncd/sync_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/syncd/runner_timeline.h"

namespace vandu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Timeline;

// Takes the pass number only to fit `Timeline::pass`. When shown, the text is preceded by "state
// file error: ".
std::expected<SyncSummary, SyncError> failed_pass(int) {
  return std::unexpected(SyncError::state("the folder is missing"));
}

// The counter differs at each check, which makes every check run a pass. Cases about intervals
// between notifications use it to get a pass every 10 s.
RemoteCheck counter_of_check(int n) {
  return RemoteCheck{true, static_cast<std::uint64_t>(n), false, 0};
}

double seconds_of(const Timeline& timeline) {
  return static_cast<double>(timeline.elapsed_ms()) / 1000.0;
}

// Times are seconds on the fake clock. `passes` holds entries such as "600.0 full", `toasts`
// entries such as "20.0 Vandu: sync problem".
struct TimelineCase {
  std::string name;
  double end;
  std::function<void(Timeline&)> setup;
  std::optional<std::vector<std::string>> passes;  // none: not compared
  std::vector<std::string> toasts;
  // Does nothing by default, so a row can leave it out.
  std::function<void(const Timeline&)> check = [](const Timeline&) {};
};

// A case by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(const TimelineCase& c, std::ostream* out) {
  *out << c.name;
}

class RunnerTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(RunnerTimeline, RunsAsScripted) {
  const TimelineCase& row = GetParam();
  Timeline timeline;
  // Setups schedule callbacks that hold a reference to `timeline`; it lives to the end of the
  // test, so they may still run during `run_until`.
  row.setup(timeline);
  timeline.run_until(row.end);
  if (row.passes) {
    EXPECT_EQ(timeline.pass_times(), *row.passes);
  }
  // Compared for every row, so an empty list claims that no notification was shown at all.
  EXPECT_EQ(timeline.notifier->shown(), row.toasts);
  row.check(timeline);
}

const platform::testing::TempFolder& watched_folder() {
  // Static, because the runner uses the folder after the setup function has returned; a local one
  // would be removed by then.
  static const platform::testing::TempFolder folder;
  return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Loop, RunnerTimeline,
    ::testing::Values(
        TimelineCase{"FirstCycleIsFullThenOnlyEveryTenMinutes", 1250, [](Timeline&) {},
                     std::vector<std::string>{"0.0 full", "600.0 full", "1200.0 full"},
                     {},
                     [](const Timeline& t) {
                       // One check every 10 s, from 0 to 1240, makes 125. The server's counter
                       // stays the same, so only the ten-minute rule causes passes after the
                       // first.
                       EXPECT_EQ(t.checks, 125);
                       EXPECT_TRUE(t.logged(
                           "sync started for /home/ann/Vandu (mode Sync, 0 folder(s) excluded)"));
                       EXPECT_EQ(t.log.back(), "sync stopped");
                     }},
        TimelineCase{"ANewChangeCounterRunsAPass", 650,
                     [](Timeline& t) {
                       // `n` counts checks from 1. Check 10 falls at 90 s and check 11 at 100 s,
                       // so the new counter is seen at 100 s. That pass isn't a full one and
                       // doesn't move the full check, which stays due 600 s after the one at 0.
                       t.remote = [](int n) { return RemoteCheck{true, n <= 10 ? 1u : 2u, false, 0}; };
                     },
                     std::vector<std::string>{"0.0 full", "100.0 pass", "600.0 full"}, {}},
        TimelineCase{"WithoutAnAnswerOnlyChangesAndTheTenMinutesRunPasses", 650,
                     [](Timeline& t) {
                       t.remote = [](int) { return RemoteCheck{}; };
                       // The change at 45 s is followed by 1.5 s of quiet, so the pass runs at
                       // 46.5. The checks then continue every 10 s from there, and the first one
                       // at least 600 s after the full pass at 0 is at 606.5.
                       t.change_at(45);
                     },
                     std::vector<std::string>{"0.0 full", "46.5 pass", "606.5 full"},
                     {},
                     [](const Timeline& t) {
                       // Failed checks are checks too.
                       EXPECT_GE(t.status->last_check.load(), unix_now(t.clock) - 10);
                       // Without an answer there is no wipe counter, and the pass has to be told
                       // so; a zero would look like a real value.
                       for (const testing::PassSeen& seen : t.passes) {
                         EXPECT_EQ(seen.control.remote_epoch, std::nullopt);
                       }
                     }},
        TimelineCase{"FailuresBackOffAndNotifyFromTheSecond", 230,
                     [](Timeline& t) { t.pass = failed_pass; },
                     std::vector<std::string>{"0.0 full", "20.0 pass", "60.0 pass", "140.0 pass",
                                              "220.0 pass"},
                     {"20.0 Vandu: sync problem"},
                     [](const Timeline& t) {
                       // The waits after each failure are 20, 40, 80 and again 80 s, which puts
                       // the passes at 20, 60, 140 and 220. The first failure stays silent, since
                       // it may be a passing one. The second notifies, and those after it fall
                       // within the half hour in which no further notice is shown.
                       EXPECT_EQ(t.notifier->bodies(),
                                 std::vector<std::string>{"state file error: the folder is missing"});
                       EXPECT_TRUE(t.logged("sync pass failed: state file error: the folder is missing"));
                     }},
        TimelineCase{"DeferredItemsGetAQuickRetry", 610,
                     [](Timeline& t) {
                       t.pass = [](int n) {
                         SyncSummary summary;
                         // Only the first pass leaves something for later. The retry follows after
                         // 3.5 s instead of 10, and the next full pass is the first check 600 s or
                         // more after the start: 3.5 + 600.
                         summary.deferred = n == 1 ? 1 : 0;
                         return summary;
                       };
                     },
                     std::vector<std::string>{"0.0 full", "3.5 pass", "603.5 full"}, {}},
        TimelineCase{"ABurstOfChangesSettlesForAtMostFifteenSeconds", 60,
                     [](Timeline& t) {
                       // The changes come every second, so the 1.5 s of quiet never occur before
                       // the end. The first burst is cut off 15 s after it began, at 20; the next
                       // counts from 21 and ends at 36. The last change, at 40, is followed by
                       // quiet and gives 41.5.
                       for (int at = 5; at <= 40; ++at) {
                         t.change_at(at);
                       }
                     },
                     std::vector<std::string>{"0.0 full", "20.0 pass", "36.0 pass", "41.5 pass"}, {}},
        TimelineCase{"SyncNowEndsTheWaitAtOnceWithTheUsersAnswer", 40,
                     [](Timeline& t) {
                       t.at(33, [&t] {
                         t.flags.accept_deletions->store(true);
                         // `changed` alone would wait for 1.5 s of quiet and run an ordinary pass.
                         // With `sync_now` the pass starts at 33.0 and is a full check.
                         t.flags.sync_now->store(true);
                         t.flags.changed->store(true);
                       });
                     },
                     std::vector<std::string>{"0.0 full", "33.0 full"},
                     {},
                     [](const Timeline& t) {
                       // ASSERT, because the lines below index both passes.
                       ASSERT_EQ(t.passes.size(), 2u);
                       EXPECT_FALSE(t.passes[0].control.accept_deletions);
                       // The user's answer goes only to the pass that starts after it was given,
                       // and doesn't bring the other answer with it.
                       EXPECT_TRUE(t.passes[1].control.accept_deletions);
                       EXPECT_FALSE(t.passes[1].control.restore_missing);
                     }},
        TimelineCase{"TheWatcherIsRetriedEveryThirtySeconds", 70,
                     [](Timeline& t) {
                       t.inputs.folder.local_path = watched_folder().path();
                       // Shared, because the count has to outlive this setup function; the runner
                       // calls `start_watcher` long after it returned.
                       auto tries = std::make_shared<int>(0);
                       t.services.start_watcher = [&t, tries](const std::filesystem::path&,
                                                              SharedFlag, SharedFlag)
                           -> std::unique_ptr<FolderWatcher> {
                         t.log.push_back(fmt::format("watcher tried at {}", t.now()));
                         // A null watcher means the start failed. The runner has to carry on
                         // without one and try again later.
                         if (++*tries == 1) {
                           return nullptr;
                         }
                         return std::make_unique<testing::FakeWatcher>(
                             std::make_shared<std::atomic<bool>>(true));
                       };
                     },
                     std::vector<std::string>{"0.0 full", "60.0 pass"},
                     {},
                     [](const Timeline& t) {
                       // The server's counter doesn't move and no change is reported, so the pass
                       // at 60.0 comes from the watcher. What changed while nothing was watching
                       // would otherwise be found only by the next full check.
                       EXPECT_TRUE(t.logged("watcher tried at 30.0"));
                       EXPECT_TRUE(t.logged("watcher tried at 60.0"));
                       EXPECT_TRUE(t.logged("folder watcher (re)started"));
                     }},
        TimelineCase{"PausedMakesNoCheckUntilResumed", 105,
                     [](Timeline& t) {
                       // While paused the server isn't even asked. Resuming at 100 s brings the
                       // first check and the first pass, a full one; the run ends at 105 s, before
                       // the next check would be due.
                       t.flags.paused->store(true);
                       t.at(100, [&t] { t.flags.paused->store(false); });
                     },
                     std::vector<std::string>{"100.0 full"},
                     {},
                     [](const Timeline& t) { EXPECT_EQ(t.checks, 1); }},
        TimelineCase{"ALockedAccountRunsNoPassKeepsRequestsAndResumesWithAFullPass", 150,
                     [](Timeline& t) {
                       // Locked for the first 100 s, so the check at 100 s is the first to find
                       // the account within its limit.
                       t.remote = [&t](int) {
                         return RemoteCheck{true, 1, t.elapsed_ms() < 100'000, 0};
                       };
                       // A request made while locked must survive until the lock ends, which the
                       // check at 90 s confirms: `sync_now` is still set.
                       t.at(50, [&t] {
                         t.flags.sync_now->store(true);
                         t.flags.changed->store(true);
                       });
                       // Looked at while the lock is in force, because at the end of the run the
                       // status is that of the pass at 100 s.
                       t.at(90, [&t] {
                         std::lock_guard lock(t.status->status_mu);
                         EXPECT_EQ(t.status->code, SyncStatus::OverLimit);
                         EXPECT_EQ(t.status->note,
                                   "Your account is over its storage limit, so syncing is paused "
                                   "and nothing on this computer will change. Free up space on the "
                                   "web or choose a plan; syncing resumes by itself.");
                         EXPECT_TRUE(t.flags.sync_now->load());
                       });
                     },
                     std::vector<std::string>{"100.0 full"},
                     {"0.0 Vandu: sync paused"},
                     [](const Timeline& t) {
                       // Every check from 0 to 90 s finds the lock, but only the change into it is
                       // logged.
                       EXPECT_EQ(std::ranges::count(t.log, "the account is over its storage limit: "
                                                           "sync is locked until that is fixed"),
                                 1);
                       EXPECT_TRUE(
                           t.logged("the account is within its storage limit again: sync resumes"));
                       // The notification's text is not the status note: the last sentence
                       // differs, so the two have to be edited separately.
                       EXPECT_EQ(t.notifier->bodies().front(),
                                 "Your account is over its storage limit, so syncing is paused and "
                                 "nothing on this computer will change. Free up space on the web or "
                                 "choose a plan, and syncing resumes by itself.");
                     }},
        TimelineCase{"TheLockIsNotifiedOnceADay", 86700,
                     [](Timeline& t) {
                       t.remote = [&t](int) {
                         // Three locked stretches, from 0, 200 and 86500 s. The second begins
                         // within a day of the first notice and stays silent. The third comes
                         // after 86400 s and is announced again, so the interval runs across
                         // unlocks in between.
                         const double s = seconds_of(t);
                         const bool locked =
                             s < 100 || (s >= 200 && s < 300) || (s >= 86500 && s < 86600);
                         return RemoteCheck{true, 1, locked, 0};
                       };
                     },
                     std::nullopt, {"0.0 Vandu: sync paused", "86500.0 Vandu: sync paused"}},
        TimelineCase{"StorageFullIsNotifiedEverySixHours", 46800,
                     [](Timeline& t) {
                       // Every pass, one each 10 s, finds the storage full, so the interval alone
                       // limits the notices. Six hours are 21600 s; the run of 13 hours has room
                       // for the third at 43200 but not for the one at 64800.
                       t.remote = counter_of_check;
                       t.pass = [](int) {
                         SyncSummary summary;
                         summary.storage_full = true;
                         return summary;
                       };
                     },
                     std::nullopt,
                     {"0.0 Vandu: storage full", "21600.0 Vandu: storage full",
                      "43200.0 Vandu: storage full"},
                     [](const Timeline& t) {
                       EXPECT_EQ(t.notifier->bodies().front(),
                                 "Uploads are paused. Free up space or upgrade your plan; "
                                 "downloads carry on.");
                     }},
        TimelineCase{"TheGuardIsNotifiedHourly", 9000,
                     [](Timeline& t) {
                       // The guard stays up in every pass, and is announced at 0, 3600 and 7200 s.
                       // The next hour would end at 10800, after the run.
                       t.remote = counter_of_check;
                       t.pass = [](int) {
                         SyncSummary summary;
                         summary.warnings = {"many files went missing"};
                         summary.deletion_guard = true;
                         return summary;
                       };
                     },
                     std::nullopt,
                     {"0.0 Vandu needs your attention", "3600.0 Vandu needs your attention",
                      "7200.0 Vandu needs your attention"},
                     [](const Timeline& t) {
                       EXPECT_EQ(t.notifier->bodies().front(),
                                 "A lot of files disappeared from your folder at once, so nothing "
                                 "was removed from your web drive. Open Vandu to restore them or "
                                 "confirm you removed them.");
                     }},
        TimelineCase{"ErrorsAreNotifiedEveryThirtyMinutes", 1900,
                     [](Timeline& t) { t.pass = failed_pass; }, std::nullopt,
                     {"20.0 Vandu: sync problem", "1820.0 Vandu: sync problem"}},
        TimelineCase{"AnErrorIsNotifiedWithItsFirst160Characters", 30,
                     [](Timeline& t) {
                       t.pass = [](int) -> std::expected<SyncSummary, SyncError> {
                         std::string long_text;
                         // 200 characters of two bytes each. The limit counts characters: a cut at
                         // 160 bytes would keep only 71 of them, and a cut at an odd place could
                         // split one in two.
                         for (int i = 0; i < 200; ++i) {
                           long_text += "\u00e9";
                         }
                         return std::unexpected(SyncError::state(long_text));
                       };
                     },
                     std::nullopt, {"20.0 Vandu: sync problem"},
                     [](const Timeline& t) {
                       // "state file error: " is 18 characters; 142 of the 2-byte ones follow.
                       std::string expected = "state file error: ";
                       for (int i = 0; i < 142; ++i) {
                         expected += "\u00e9";
                       }
                       EXPECT_EQ(t.notifier->bodies(), std::vector<std::string>{expected});
                     }},
        TimelineCase{"ErrorsOfACompletedPassAreNotifiedWithTheFirst", 30,
                     [](Timeline& t) {
                       t.pass = [](int) {
                         SyncSummary summary;
                         // A pass that completes with errors is treated as a failed one for
                         // notifications: silent the first time, announced at the second, 20 s
                         // later. The body shows the first error only.
                         summary.errors = {"a.txt: refused", "b.txt: refused"};
                         return summary;
                       };
                     },
                     std::nullopt, {"20.0 Vandu: sync problem"},
                     [](const Timeline& t) {
                       EXPECT_EQ(t.notifier->bodies(), std::vector<std::string>{"a.txt: refused"});
                     }},
        TimelineCase{"ProblemsAreNotifiedForANewPathOnceADay", 86500,
                     [](Timeline& t) {
                       t.remote = counter_of_check;
                       t.pass = [&t](int) {
                         SyncSummary summary;
                         const double s = seconds_of(t);
                         // "a" is new at 0 s and is announced. "b" is new at 100 s but falls
                         // within a day of that notice. When "c" appears at 86400 s the day is
                         // over, and the title counts all three current files, not only the new
                         // one.
                         summary.problems = {{"a", "locked"}};
                         if (s >= 100) {
                           summary.problems.push_back({"b", "locked"});
                         }
                         if (s >= 86400) {
                           summary.problems.push_back({"c", "locked"});
                         }
                         return summary;
                       };
                     },
                     std::nullopt,
                     {"0.0 Vandu: 1 file can't sync", "86400.0 Vandu: 3 files can't sync"},
                     [](const Timeline& t) {
                       EXPECT_EQ(t.notifier->bodies().front(),
                                 "Open Vandu to see which ones and why. Everything else is up to "
                                 "date.");
                       // The status carries the problems of the latest pass, each turned into an
                       // Error activity with its path and reason.
                       std::lock_guard lock(t.status->problems_mu);
                       ASSERT_EQ(t.status->problems.size(), 3u);
                       EXPECT_EQ(t.status->problems[2].path, "c");
                       EXPECT_EQ(t.status->problems[2].kind, ActivityKind::Error);
                       EXPECT_EQ(t.status->problems[2].detail, "locked");
                     }},
        TimelineCase{"AStopDuringTheLongestWaitIsSeenWithin200Ms", 1000,
                     [](Timeline& t) {
                       t.pass = failed_pass;
                       // The pass at 140 s is followed by the 80 s wait, so the stop comes in the
                       // middle of it. The runner ends at 150.2, so it looks at the flag in short
                       // steps and doesn't sleep the wait through.
                       t.at(150.1, [&t] { t.flags.stop->store(true); });
                     },
                     std::vector<std::string>{"0.0 full", "20.0 pass", "60.0 pass", "140.0 pass"},
                     {"20.0 Vandu: sync problem"},
                     [](const Timeline& t) {
                       EXPECT_EQ(t.ended_at, "150.2");
                       EXPECT_EQ(t.log.back(), "sync stopped");
                     }},
        TimelineCase{"AStopWhileChangesSettleIsSeenAtOnce", 1000,
                     [](Timeline& t) {
                       t.change_at(45);
                       // The change at 45 s would start a pass at 46.5. A stop half a second into
                       // the settling ends the runner there, and that pass doesn't run.
                       t.at(45.5, [&t] { t.flags.stop->store(true); });
                     },
                     std::vector<std::string>{"0.0 full"}, {},
                     [](const Timeline& t) { EXPECT_EQ(t.ended_at, "45.5"); }}),
    [](const ::testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

// One pass's result, and the status code, note and notification it leaves.
struct OutcomeCase {
  std::string name;
  // A function and not a value, so that each row builds its result when the pass is run.
  std::function<std::expected<SyncSummary, SyncError>()> result;
  SyncStatus code;
  std::string note;
  std::vector<std::string> toasts;
};

// Lets a row name only the fields that matter to it; all others keep their defaults.
SyncSummary summary_with(std::function<void(SyncSummary&)> fill) {
  SyncSummary summary;
  fill(summary);
  return summary;
}

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

class PassOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(PassOutcome, BecomesTheStatus) {
  const OutcomeCase& row = GetParam();
  Timeline timeline;
  timeline.pass = [&row](int) { return row.result(); };
  // Ends before the next check at 10 s, so the status is that of exactly one pass. It is also why
  // the rows with errors expect no notification: a first failure is silent.
  timeline.run_until(5);
  // Held to the end of the test, since the code and the note belong together under this lock.
  std::lock_guard lock(timeline.status->status_mu);
  EXPECT_EQ(timeline.status->code, row.code);
  EXPECT_EQ(timeline.status->note, row.note);
  EXPECT_EQ(timeline.notifier->shown(), row.toasts);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, PassOutcome,
    ::testing::Values(
        OutcomeCase{
            "NothingToDo", [] { return SyncSummary{}; }, SyncStatus::Idle, "Up to date", {}},
        OutcomeCase{"EveryCount",
                    [] {
                      // The note lists the counts in a fixed order. Those that are zero are left
                      // out, as the rows with a single count show.
                      return summary_with([](SyncSummary& s) {
                        s.downloaded = 2;
                        s.uploaded = 1;
                        s.removed_local = 3;
                        s.trashed_remote = 4;
                        s.conflicts = 1;
                      });
                    },
                    SyncStatus::Idle,
                    "2 downloaded, 1 uploaded, 3 removed locally, 4 trashed on the server, 1 "
                    "conflict(s)",
                    {}},
        OutcomeCase{"ErrorsAndWarnings",
                    [] {
                      return summary_with([](SyncSummary& s) {
                        // Counts come first, then errors, then warnings. Of three errors the first
                        // is shown with "(+2 more)". One upload succeeded, but errors still decide
                        // the code.
                        s.uploaded = 1;
                        s.errors = {"a.txt: refused", "b.txt: refused", "c.txt: refused"};
                        s.warnings = {"one clash"};
                      });
                    },
                    SyncStatus::Error,
                    "1 uploaded, a.txt: refused (+2 more), one clash",
                    {}},
        OutcomeCase{"TheGuardPauses",
                    [] {
                      // It is `deletion_guard` that makes the code Paused and shows a
                      // notification; the warning only supplies the note.
                      return summary_with([](SyncSummary& s) {
                        s.warnings = {"120 files went missing"};
                        s.deletion_guard = true;
                      });
                    },
                    SyncStatus::Paused,
                    "120 files went missing",
                    {"0.0 Vandu needs your attention"}},
        OutcomeCase{
            "AnotherWarningIsOnlyShown",
            [] {
              // The same kind of warnings without the guard leave the code at Idle and notify
              // nobody. Two of them are shortened to the first and "(+1 more)".
              return summary_with([](SyncSummary& s) {
                s.warnings = {"a.txt was kept on both sides", "b.txt was kept on both sides"};
              });
            },
            SyncStatus::Idle,
            "a.txt was kept on both sides (+1 more)",
            {}},
        OutcomeCase{"StorageFull",
                    [] {
                      // Full storage and the guard in one pass: the storage decides the code and
                      // is the only one announced, while the guard's warning still appears in the
                      // note.
                      return summary_with([](SyncSummary& s) {
                        s.downloaded = 1;
                        s.storage_full = true;
                        s.warnings = {"120 files went missing"};
                        s.deletion_guard = true;
                      });
                    },
                    SyncStatus::StorageFull,
                    "1 downloaded, 120 files went missing",
                    {"0.0 Vandu: storage full"}},
        OutcomeCase{"StoppedMidway",
                    [] {
                      // A stopped pass is reported just as "Stopped"; the two uploads it made
                      // don't appear in the note.
                      return summary_with([](SyncSummary& s) {
                        s.uploaded = 2;
                        s.stopped = true;
                      });
                    },
                    SyncStatus::Idle,
                    "Stopped",
                    {}},
        OutcomeCase{"Cancelled",
                    []() -> std::expected<SyncSummary, SyncError> {
                      // A cancelled request arrives as an error but is the result of a stop, so it
                      // ends like a stopped pass and not as a failure.
                      return std::unexpected(
                          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
                    },
                    SyncStatus::Idle,
                    "Stopped",
                    {}},
        OutcomeCase{"Failed",
                    []() -> std::expected<SyncSummary, SyncError> {
                      // A network failure keeps the user signed in and is shown as an ordinary
                      // error, with "Sync error: " in front of its text.
                      return std::unexpected(SyncError::from_api(ApiError::transport("timed out")));
                    },
                    SyncStatus::Error,
                    "Sync error: network error: timed out",
                    {}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(RunnerLoop, LogsAPassThatDidSomething) {
  Timeline timeline;
  timeline.pass = [](int) {
    return summary_with([](SyncSummary& s) {
      s.uploaded = 3;
      s.downloaded = 1;
      // Quotes and a backslash, to show that the log escapes names. Without that, a file's name
      // could make one entry look like two.
      s.errors = {"a \"b\".txt: refused"};
      s.problems = {{"x.txt", "in use"}, {"y\\z.txt", "too long"}};
    });
  };
  timeline.run_until(1);
  // The log puts uploads before downloads, the reverse of the status note. The time is 0.0s
  // because the fake clock doesn't move during the pass.
  EXPECT_TRUE(timeline.logged("sync pass finished in 0.0s: 3 uploaded, 1 downloaded, 1 error(s)"));
  EXPECT_TRUE(timeline.logged(R"(sync pass had errors: ["a \"b\".txt: refused"])"));
  // The path holds a single backslash; in the raw string there are two because the log doubles it.
  EXPECT_TRUE(
      timeline.logged(R"(2 item(s) cannot sync: [("x.txt", "in use"), ("y\\z.txt", "too long")])"));
}

// The remote check counts as sync under way, as the start of a pass does: whatever the last pass
// left, the status says "syncing" and "Checking for changes" while the server is asked, and a
// cycle that then runs no pass puts the last pass's status back.
TEST(RunnerLoop, TheStatusSaysCheckingWhileTheServerIsAsked) {
  struct Case {
    const char* name;
    std::function<std::expected<SyncSummary, SyncError>(int)> pass;
    std::function<RemoteCheck(int)> remote;
    double end;
    std::string after;
  };
  // Both rows are arranged so that the second check runs no pass: in the first the counter is
  // unchanged, in the second the server gives no answer. The very first cycle runs one regardless
  // of the answer.
  const Case cases[] = {
      {"after a pass with nothing to do", [](int) { return SyncSummary{}; },
       [](int) {
         return RemoteCheck{true, 1, false, 0};
       },
       15, "idle Up to date"},
      // The wait after a failure is 20 s; the check that then fails too runs no pass.
      {"after a failed pass", failed_pass, [](int) { return RemoteCheck{}; }, 25,
       "error Sync error: state file error: the folder is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    timeline.pass = c.pass;
    std::vector<std::string> during;
    // Runs in place of the request to the server, so what it reads is the status a user would see
    // during that request. The first call comes before any pass, the second after one.
    timeline.remote = [&](int n) {
      std::string seen;
      {
        // Works only because the runner has let go of this lock before it asks the server; holding
        // it during the request would block everyone who reads the status.
        std::lock_guard lock(timeline.status->status_mu);
        seen = std::string(sync_status_name(timeline.status->code));
      }
      const std::optional<ProgressInfo> progress = timeline.status->progress->current();
      during.push_back(fmt::format("{} {}", seen, progress ? progress->verb : "(idle)"));
      return c.remote(n);
    };
    timeline.run_until(c.end);
    // Checks fall at 0 and 10 s in the first row and at 0 and 20 s in the second, but only the
    // first of each pair leads to a pass.
    EXPECT_EQ(timeline.passes.size(), 1u);
    EXPECT_THAT(during,
                ElementsAre("syncing Checking for changes", "syncing Checking for changes"));
    // The "Checking for changes" step must be cleared as well, or the status would show work in
    // progress during the whole wait.
    EXPECT_FALSE(timeline.status->progress->current());
    std::lock_guard lock(timeline.status->status_mu);
    EXPECT_EQ(fmt::format("{} {}", sync_status_name(timeline.status->code),
                          timeline.status->note.value_or("(none)")),
              c.after);
  }
}

TEST(RunnerLoop, HandsThePassTheServersWipeCounterOnlyWhenKnown) {
  Timeline timeline;
  timeline.remote = [](int n) {
    // The second check has a new counter, so that a second pass runs, but no wipe counter. The 7
    // from the first check must not be carried over to it.
    return n == 1 ? RemoteCheck{true, 1, false, 7} : RemoteCheck{true, 2, false, std::nullopt};
  };
  timeline.run_until(15);
  ASSERT_EQ(timeline.passes.size(), 2u);
  EXPECT_EQ(timeline.passes[0].control.remote_epoch, 7u);
  EXPECT_EQ(timeline.passes[1].control.remote_epoch, std::nullopt);
  EXPECT_EQ(timeline.passes[0].control.settle, std::chrono::seconds(3));
  // The pass gets the flag `pass_stop`, not the runner's own `stop`, so both have to be set to end
  // a pass under way.
  EXPECT_EQ(timeline.passes[0].control.stop, timeline.flags.pass_stop);
  // The same object as in the status, so what a pass records can be seen while it still runs.
  EXPECT_EQ(timeline.passes[0].control.recent, timeline.status->progress);
  EXPECT_TRUE(timeline.passes[0].control.free_space);
}

// The server refused the sign-in, in either form in which a pass reports it.
TEST(RunnerLoop, ARejectedSignInEndsTheRunnerAndSignsOut) {
  // The refusal comes either as a failed pass with the server's error or as a completed pass
  // marked `signed_out`. Both have to end in exactly the same texts and calls.
  const std::vector<std::function<std::expected<SyncSummary, SyncError>()>> refusals = {
      [] {
        return std::unexpected(SyncError::from_session(SessionError::from_api(
            ApiError::server(403, "account_suspended", "Your account was suspended."))));
      },
      [] {
        return summary_with([](SyncSummary& s) {
          s.signed_out = true;
          s.signed_out_reason = "Your account was suspended.";
        });
      },
  };
  for (const auto& refusal : refusals) {
    Timeline timeline;
    timeline.pass = [&](int) { return refusal(); };
    timeline.run_until(100);
    // The runner ends by itself in its first cycle, with no stop requested: waiting and trying
    // again can't help until the user signs in.
    EXPECT_EQ(timeline.ended_at, "0.0");
    EXPECT_THAT(timeline.session_lost, ElementsAre("Your account was suspended."));
    // Announced at once, unlike other errors, which wait for a second failure.
    EXPECT_THAT(timeline.notifier->shown(), ElementsAre("0.0 Vandu: sign in again"));
    EXPECT_THAT(timeline.notifier->bodies(), ElementsAre("Your account was suspended."));
    EXPECT_TRUE(timeline.logged(
        "the server no longer accepts this sign-in (Your account was suspended.); stopping sync "
        "until the user signs in again"));
    std::lock_guard lock(timeline.status->status_mu);
    EXPECT_EQ(timeline.status->code, SyncStatus::Error);
    // The note is the general text; the server's reason goes to the log, the notification and the
    // sign-out.
    EXPECT_EQ(timeline.status->note, "Your Vandu session ended. Open Vandu and sign in again.");
  }

  // A 401 without a message: the default texts.
  Timeline timeline;
  timeline.pass = [](int) -> std::expected<SyncSummary, SyncError> {
    // With an empty message there is no reason to pass on, so the sign-out gets none and the
    // notification and the log fall back on texts of their own.
    return std::unexpected(SyncError::from_api(ApiError::server(401, "unauthorized", "")));
  };
  timeline.run_until(100);
  EXPECT_THAT(timeline.session_lost, ElementsAre("(none)"));
  EXPECT_THAT(timeline.notifier->bodies(),
              ElementsAre("Your session ended, so syncing has stopped. Open Vandu and sign in "
                          "again."));
  EXPECT_TRUE(timeline.logged(
      "the server no longer accepts this sign-in (session ended); stopping sync until the user "
      "signs in again"));
}

TEST(RunnerLoop, AStopAlreadySetEndsBeforeAnyCheck) {
  Timeline timeline;
  // Set before the runner starts. It must look at the flag before its first check, yet still log
  // both its start and its end.
  timeline.flags.stop->store(true);
  timeline.run_until(100);
  EXPECT_EQ(timeline.checks, 0);
  EXPECT_THAT(timeline.log, ElementsAre("sync started for /home/ann/Vandu (mode Sync, 0 folder(s) "
                                        "excluded)",
                                        "sync stopped"));
}

// A runner on a thread of its own, on a fake clock whose every sleep also yields a little real
// time, so that a runner waiting for the pass lock does not spin.
using ThreadedPass = std::function<std::expected<SyncSummary, SyncError>(const PassControl&)>;

// The thread uses this object through `this` and the services hold a pointer to `clock`, so it
// must not be moved once built.
struct ThreadedRunner {
  explicit ThreadedRunner(ThreadedPass pass) {
    clock.on_sleep([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    services.clock = &clock;
    services.check_remote = [](const ApiSession&) { return RemoteCheck{true, 1, false, 0}; };
    services.run_pass = [pass = std::move(pass)](const ApiSession&, const SyncFolder&,
                                                 const PassControl& control,
                                                 SharedProgress&) { return pass(control); };
    // Called on the runner's thread while the test reads the log on its own, hence the lock.
    services.log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      log.emplace_back(line);
      // A promise can be set only once and throws on a second try, so this relies on the runner
      // logging the line once per wait and waiting no more than once in a test.
      if (line == "waiting for the previous sync pass to stop") {
        waiting.set_value();
      }
    };
    RunnerInputs inputs;
    inputs.folder.local_path = "/home/ann/Vandu";
    inputs.session = testing::offline_session();
    // The test keeps its own share of the status and the flags, and can read and set them while
    // the runner uses them.
    inputs.status = status;
    inputs.flags = flags;
    // Started last, when the services and inputs are complete; the thread may use them at once.
    thread = std::thread([this, inputs = std::move(inputs)]() mutable {
      run_sync_runner(std::move(inputs), services);
    });
  }
  // Joins before any member is destroyed. A `std::thread` destroyed while still joinable would end
  // the process.
  ~ThreadedRunner() { stop_and_join(); }

  void stop_and_join() {
    // Sets both flags: `stop` for the loop and its waits, `pass_stop` for a pass under way. The
    // latter also has to wake a thread blocked on it, since the first runner's pass in the test
    // below sleeps in an atomic wait.
    request_runner_stop(flags.stop, flags.pass_stop);
    // Tests call this themselves and the destructor calls it again, so a second call must find
    // nothing to join.
    if (thread.joinable()) {
      thread.join();
    }
  }
  bool logged(std::string_view line) {
    std::lock_guard lock(mu);
    return std::ranges::find(log, line) != log.end();
  }

  // Declared before `status`, whose progress is built with this clock; members are initialised in
  // the order of their declaration.
  platform::FakeClock clock;
  RunnerServices services;
  RunnerFlags flags = RunnerFlags::make(false);
  std::shared_ptr<RunnerStatus> status =
      std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>(clock));
  std::mutex mu;
  std::vector<std::string> log;
  std::promise<void> waiting;
  std::thread thread;
};

// Counts the passes inside at once.
struct PassGauge {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  void enter() {
    const int now = ++inside;
    int seen = most.load();
    // Raises `most` to `now` unless it is already as high. When another thread gets in between,
    // the exchange fails and loads the current value into `seen`, and the condition is tested
    // again. With `now` 2 and `most` 1 it becomes 2; had the other thread stored 2 already, the
    // loop would end.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside; }
};

TEST(PassLock, TwoRunnersAreNeverInsideAPassAtOnce) {
  // Declared before the runners that refer to it, as are the promises, so the runners are joined
  // before these go away.
  PassGauge gauge;
  std::promise<void> first_inside;
  ThreadedRunner first([&](const PassControl& control) {
    gauge.enter();
    first_inside.set_value();
    // Like a pass finishing its file: it ends once it is told to stop.
    control.stop->wait(false);
    // Reached only after the stop, so the gauge counts the first runner as inside for the whole
    // time the second one is waiting.
    gauge.leave();
    return summary_with([](SyncSummary& s) { s.stopped = true; });
  });
  // The second runner may start only once the first is inside its pass; otherwise it could take
  // the pass lock first and never wait.
  first_inside.get_future().wait();

  std::promise<void> second_ran;
  std::atomic<bool> second_done{false};
  ThreadedRunner second([&](const PassControl&) {
    gauge.enter();
    gauge.leave();
    // The second runner may go on to further passes while the test finishes, and setting the
    // promise again would throw.
    if (!second_done.exchange(true)) {
      second_ran.set_value();
    }
    return SyncSummary{};
  });
  second.waiting.get_future().wait();
  // The log line and the progress are not set in one step, so the test polls for the progress and
  // doesn't read it just once.
  ASSERT_TRUE(testing::eventually([&] {
    auto progress = second.status->progress->current();
    return progress && progress->verb == "Waiting for the previous sync to stop";
  }));
  {
    std::lock_guard lock(second.status->status_mu);
    // Waiting for another runner counts as syncing, so the user doesn't see an idle service that
    // does nothing.
    EXPECT_EQ(second.status->code, SyncStatus::Syncing);
  }

  // Ending the first runner is what frees the lock; the second then runs its pass without any
  // further signal.
  first.stop_and_join();
  second_ran.get_future().wait();
  // Both runners entered, so a highest value of 1 means that they did so one after the other.
  EXPECT_EQ(gauge.most.load(), 1);
  EXPECT_TRUE(first.logged("sync stopped"));
  std::lock_guard lock(first.status->status_mu);
  EXPECT_EQ(first.status->note, "Stopped");
}

TEST(PassLock, ARunnerStoppedWhileWaitingNeverRunsAPass) {
  std::promise<void> first_inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadedRunner first([&](const PassControl&) {
    first_inside.set_value();
    // This pass ignores the stop flag and ends only when released, so the lock stays taken for as
    // long as the test needs it.
    released.wait();
    return SyncSummary{};
  });
  first_inside.get_future().wait();

  std::atomic<int> second_passes{0};
  {
    ThreadedRunner second([&](const PassControl&) {
      ++second_passes;
      return SyncSummary{};
    });
    second.waiting.get_future().wait();
    // Returns while the first runner still holds the pass lock. A runner that blocked on the lock
    // without looking at its stop flag would hang here.
    second.stop_and_join();
    EXPECT_TRUE(second.logged("sync stopped"));
  }
  // Has to come before the first runner is stopped: its pass waits for this release, and joining
  // it earlier would never return.
  release.set_value();
  first.stop_and_join();
  EXPECT_EQ(second_passes.load(), 0);
}

}  // namespace
}  // namespace vandu
