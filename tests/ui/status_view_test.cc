// The status screen's decisions from the service's status: the status line for every state, the
// progress line of a pass, the guard, the actions and when they can be used, the lists and the
// folder card.
#include "ui/status_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vandu::ui {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// A fixed wall-clock time in seconds, so that ages come out exact in the expected texts. It is
// independent of the fake monotonic clock, which serves the Sync now button only.
constexpr std::uint64_t kNow = 1'750'000'000;

// A healthy starting point: signed in, one folder both saved and syncing, nothing to report. Each
// test changes only what it is about, so a different result comes from that change.
DaemonStatus syncing_status() {
  DaemonStatus status;
  status.logged_in_as = "ann@example.com";
  status.daemon_version = "0.1.1";
  status.syncing_path = "/home/ann/Vandu";
  status.saved_path = "/home/ann/Vandu";
  status.sync_status = SyncStatus::Idle;
  return status;
}

// Without a time the event happened at kNow, so its age is zero.
ActivityEvent event(ActivityKind kind, std::string path, std::uint64_t at = kNow,
                    std::optional<std::string> detail = std::nullopt) {
  return {at, kind, std::move(path), std::move(detail)};
}

class StatusViewTest : public ::testing::Test {
 protected:
  // The window's own share of the input comes from the fixture: a test sets mode_ or
  // last_sync_now_ before the call, while everything from the service is in the status.
  StatusView view(const DaemonStatus& status) {
    return status_view(status,
                       {"/home/ann/Vandu", mode_, kNow, clock_.monotonic_now(), last_sync_now_});
  }

  platform::FakeClock clock_;
  SyncMode mode_ = SyncMode::Sync;
  // Empty as long as Sync now has not been used.
  std::optional<platform::MonoTime> last_sync_now_;
};

TEST_F(StatusViewTest, TheStatusLineTakesTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(DaemonStatus&)> change;
    std::string text;
    Rgb dot;
  };
  const auto progress = [](std::uint32_t done, std::uint32_t total) {
    ProgressInfo info;
    info.verb = "Uploading";
    info.done = done;
    info.total = total;
    return info;
  };
  // The cases pin the order of the rules as well as their texts. A pause with a saved folder comes
  // before everything tried with it: with the syncing folder gone too, the line reads "Paused" and
  // not "Not syncing".
  const std::vector<Case> cases = {
      {"idle", [](DaemonStatus&) {}, "Up to date", kAccent},
      {"no status word yet", [](DaemonStatus& s) { s.sync_status.reset(); }, "Up to date", kAccent},
      {"paused with a saved folder", [](DaemonStatus& s) { s.paused = true; }, "Paused",
       kMutedText},
      {"paused with the syncing folder gone",
       [](DaemonStatus& s) {
         s.paused = true;
         s.syncing_path.reset();
       },
       "Paused", kMutedText},
      {"paused without a saved folder",
       [](DaemonStatus& s) {
         s.paused = true;
         s.saved_path.reset();
         // The pause rule needs a saved folder. StorageFull is set here to show that, without one,
         // the later rules still decide the line.
         s.sync_status = SyncStatus::StorageFull;
       },
       "Storage full", kAmber},
      {"not syncing", [](DaemonStatus& s) { s.syncing_path.reset(); }, "Not syncing", kMutedText},
      {"syncing with progress",
       [&](DaemonStatus& s) {
         s.sync_status = SyncStatus::Syncing;
         s.progress = progress(3, 10);
       },
       "Uploading 3 of 10", kAccent},
      {"syncing, more done than counted",
       [&](DaemonStatus& s) {
         s.sync_status = SyncStatus::Syncing;
         // The service may report more done than it had counted; the line caps the number, so 12
         // of 10 reads "10 of 10".
         s.progress = progress(12, 10);
       },
       "Uploading 10 of 10", kAccent},
      {"syncing with a phase of no count",
       [&](DaemonStatus& s) {
         s.sync_status = SyncStatus::Syncing;
         // A total of 0 means there is nothing to count, and the line reads as if no progress had
         // been sent.
         s.progress = progress(0, 0);
       },
       "Checking for changes", kAccent},
      {"syncing without progress", [](DaemonStatus& s) { s.sync_status = SyncStatus::Syncing; },
       "Checking for changes", kAccent},
      {"the guard", [](DaemonStatus& s) { s.sync_status = SyncStatus::Paused; }, "Needs attention",
       kAmber},
      {"storage full", [](DaemonStatus& s) { s.sync_status = SyncStatus::StorageFull; },
       "Storage full", kAmber},
      {"over the storage limit", [](DaemonStatus& s) { s.sync_status = SyncStatus::OverLimit; },
       "Over storage limit", kAmber},
      {"offline: DNS in capitals",
       [](DaemonStatus& s) {
         s.sync_status = SyncStatus::Error;
         s.note = "Could not reach the server (DNS lookup failed)";
       },
       "Offline - will retry", kMutedText},
      {"offline: timed out",
       [](DaemonStatus& s) {
         s.sync_status = SyncStatus::Error;
         // The odd capitals are deliberate: the words that mark a note as a network failure are
         // found in any case.
         s.note = "The request Timed Out";
       },
       "Offline - will retry", kMutedText},
      {"offline: network error",
       [](DaemonStatus& s) {
         s.sync_status = SyncStatus::Error;
         s.note = "network error: refused";
       },
       "Offline - will retry", kMutedText},
      {"offline: connection",
       [](DaemonStatus& s) {
         s.sync_status = SyncStatus::Error;
         s.note = "Connection reset";
       },
       "Offline - will retry", kMutedText},
      {"another error",
       [](DaemonStatus& s) {
         s.sync_status = SyncStatus::Error;
         // A note with no network word in it stays a real error, red and in need of attention. So
         // does an error with no note at all, in the next case.
         s.note = "The state file cannot be written";
       },
       "Needs attention", kRed},
      {"an error without a note", [](DaemonStatus& s) { s.sync_status = SyncStatus::Error; },
       "Needs attention", kRed},
      {"one problem", [](DaemonStatus& s) { s.problems = {event(ActivityKind::Error, "a.txt")}; },
       "1 file can't sync", kAmber},
      {"three problems",
       [](DaemonStatus& s) {
         s.problems = {event(ActivityKind::Error, "a"), event(ActivityKind::Error, "b"),
                       event(ActivityKind::Error, "c")};
       },
       "3 files can't sync", kAmber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh status for each case, so that no change leaks into the next.
    DaemonStatus status = syncing_status();
    c.change(status);
    const StatusView shown = view(status);
    EXPECT_EQ(shown.line.text, c.text);
    EXPECT_EQ(shown.line.dot, c.dot);
  }
}

TEST_F(StatusViewTest, ThePassesProgressShowsItsItemItsBytesAndTheTimeLeft) {
  struct Case {
    const char* name;
    ProgressInfo progress;
    std::optional<float> fraction;
    std::string detail;
  };
  // `since` is the start of the pass and drives the time left. With `active` above 1 the name
  // gives way to a count, as in "3 files at once".
  const auto info = [](std::uint32_t done, std::uint32_t total, std::uint64_t since,
                       std::optional<std::string> current = std::nullopt,
                       std::uint32_t active = 1) {
    ProgressInfo p;
    p.verb = "Uploading";
    p.done = done;
    p.total = total;
    p.since = since;
    p.current = std::move(current);
    p.active = active;
    return p;
  };
  // Cut to the last 35 characters behind three dots, 38 in all, so a name of exactly 38 is shown
  // whole. The end is kept because it holds the file's own name.
  const std::string long_name = "Photos/2024/Summer holiday/IMG_20240712_181533.jpg";  // 50
  ProgressInfo with_bytes = info(1, 4, kNow, "film.mkv");
  with_bytes.current_bytes_done = 1536;
  with_bytes.current_bytes_total = 10 * 1024 * 1024;
  // The bar moves by this part of the current item and not by the bytes: (1 + 0.5) / 4 = 0.375.
  // The bytes only feed the text, where 1536 becomes 1.50 KB.
  with_bytes.partial_permille = 500;
  ProgressInfo zero_bytes = info(1, 4, kNow, "empty.txt");
  zero_bytes.current_bytes_done = 0;
  // With a total of zero the bytes are left out of the text, so an empty file does not read "0 of
  // 0".
  zero_bytes.current_bytes_total = 0;
  ProgressInfo past_the_end = info(9, 8, kNow - 100);
  // Unbounded, this would be (9 + 0.999) / 8, about 1.25; the bar stops at 1. No time left is
  // given either, as nothing remains.
  past_the_end.partial_permille = 999;
  // The time left follows from the pace so far: 5 items in 60 s are 12 s each, so 95 more take
  // 1140 s, or 19 min. With 5 of 10 done, 60 s remain, which still reads "less than a minute
  // left". No estimate is made from 4 items or after 7 s. A start in the future must be caught
  // before subtracting, since these unsigned seconds would wrap to a huge age.
  const std::vector<Case> cases = {
      {"an item", info(2, 8, kNow, "notes.txt"), 0.25f, "notes.txt"},
      {"a long name shows its end", info(0, 8, kNow, long_name), 0.0f,
       "..." + long_name.substr(long_name.size() - 35)},
      {"a name of exactly 38 characters", info(0, 8, kNow, std::string(38, 'n')), 0.0f,
       std::string(38, 'n')},
      {"several at once", info(2, 8, kNow, "notes.txt", 3), 0.25f, "3 files at once"},
      {"the bytes of the item", with_bytes, 0.375f, "film.mkv  (1.50 KB of 10.0 MB)"},
      {"no bytes to count", zero_bytes, 0.25f, "empty.txt"},
      {"less than a minute left", info(5, 10, kNow - 60), 0.5f, "less than a minute left"},
      {"minutes left after the name", info(5, 100, kNow - 60, "a.txt"), 0.05f,
       "a.txt  -  about 19 min left"},
      {"too early to tell: few done", info(4, 100, kNow - 600), 0.04f, ""},
      {"too early to tell: just begun", info(50, 100, kNow - 7), 0.5f, ""},
      {"a start in the future", info(50, 100, kNow + 600), 0.5f, ""},
      {"the bar never overflows", past_the_end, 1.0f, ""},
      {"a phase of no count", info(0, 0, kNow, "x"), std::nullopt, "Uploading..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonStatus status = syncing_status();
    status.sync_status = SyncStatus::Syncing;
    status.progress = c.progress;
    // Set in every case, so that the missing note checked below is the progress taking its place
    // and not just an empty field.
    status.note = "Uploading files";
    const StatusView shown = view(status);
    // Progress is there even for a phase of no count; only its fraction is missing then.
    ASSERT_TRUE(shown.progress);
    EXPECT_EQ(shown.progress->fraction.has_value(), c.fraction.has_value());
    if (c.fraction) {
      // Compared with a tolerance, as values such as 0.05 have no exact form in binary.
      EXPECT_NEAR(*shown.progress->fraction, *c.fraction, 1e-6);
    }
    EXPECT_EQ(shown.progress->detail, c.detail);
    EXPECT_FALSE(shown.note);  // the progress stands in its place
  }
}

TEST_F(StatusViewTest, TheNoteAndTheLastCheckShowWhileTheFolderSyncs) {
  DaemonStatus status = syncing_status();
  status.note = "Synced 3 files";
  // 75 s ago reads "1 min ago": whole minutes, rounded down.
  status.last_check = kNow - 75;
  StatusView shown = view(status);
  EXPECT_FALSE(shown.progress);
  EXPECT_EQ(shown.note, "Synced 3 files");
  EXPECT_EQ(shown.checked, "Checked 1 min ago");

  status.note = "Up to date";  // the status line says so already
  // A check later than the window's own time, as when clocks differ, reads "just now" and not as a
  // negative or wrapped age.
  status.last_check = kNow + 30;
  shown = view(status);
  EXPECT_FALSE(shown.note);
  EXPECT_EQ(shown.checked, "Checked just now");

  // Progress of a pass shows only while it syncs; paused, the note and no check show.
  status.progress.emplace();
  status.progress->verb = "Uploading";
  status.progress->total = 2;
  status.note = "Paused";
  status.paused = true;
  shown = view(status);
  EXPECT_FALSE(shown.progress);
  EXPECT_EQ(shown.note, "Paused");
  EXPECT_FALSE(shown.checked);
  // The pause is lifted first, so that the missing syncing folder is the only reason left for
  // hiding both.
  status.paused = false;
  status.syncing_path.reset();
  shown = view(status);
  EXPECT_FALSE(shown.progress);
  EXPECT_FALSE(shown.checked);
}

TEST_F(StatusViewTest, TheGuardAsksOnlyWhenTheServiceHoldsDeletionsBack) {
  DaemonStatus status = syncing_status();
  EXPECT_FALSE(view(status).guard);
  // Two different pauses meet here: this word is the service stopping by itself before deletions,
  // while the `paused` flag below is the user's own. The flag wins, and the question goes away.
  status.sync_status = SyncStatus::Paused;
  EXPECT_TRUE(view(status).guard);
  status.paused = true;  // paused by the user: no question to answer
  EXPECT_FALSE(view(status).guard);
}

TEST_F(StatusViewTest, TheActionsFollowTheFolderThePauseAndTheLastSyncNow) {
  struct Case {
    const char* name;
    std::function<void(DaemonStatus&)> change;
    std::optional<milliseconds> since_sync_now;
    std::optional<ActionRow> row;
  };
  // In the order of ActionRow's fields: offer to start syncing, show that a check is running, let
  // Sync now be used, offer to resume. A case with no row at all uses std::nullopt instead.
  const auto row = [](bool start, bool checking, bool enabled, bool resume) {
    return ActionRow{start, checking, enabled, resume};
  };
  // A pause goes before a missing syncing folder: with both, the row offers to resume and not to
  // start. After Sync now the button shows "checking" for 2500 ms: at 2499 it still waits, at 2500
  // it can be used again.
  const std::vector<Case> cases = {
      {"syncing", [](DaemonStatus&) {}, std::nullopt, row(false, false, true, false)},
      {"no saved folder", [](DaemonStatus& s) { s.saved_path.reset(); }, std::nullopt,
       std::nullopt},
      {"saved but not syncing", [](DaemonStatus& s) { s.syncing_path.reset(); }, std::nullopt,
       row(true, false, false, false)},
      {"paused", [](DaemonStatus& s) { s.paused = true; }, std::nullopt,
       row(false, false, false, true)},
      {"paused and not syncing",
       [](DaemonStatus& s) {
         s.paused = true;
         s.syncing_path.reset();
       },
       std::nullopt, row(false, false, false, true)},
      {"over the limit", [](DaemonStatus& s) { s.sync_status = SyncStatus::OverLimit; },
       std::nullopt, row(false, false, false, false)},
      {"just sent", [](DaemonStatus&) {}, milliseconds(2499), row(false, true, false, false)},
      {"sent a while ago", [](DaemonStatus&) {}, milliseconds(2500),
       row(false, false, true, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonStatus status = syncing_status();
    c.change(status);
    // The fixture lives through the whole loop, so the time left by an earlier case has to be
    // cleared.
    last_sync_now_.reset();
    if (c.since_sync_now) {
      // The age is made by moving the press back, so the clock itself can stand still.
      last_sync_now_ = clock_.monotonic_now() - *c.since_sync_now;
    }
    const StatusView shown = view(status);
    ASSERT_EQ(shown.actions.has_value(), c.row.has_value());
    if (c.row) {
      // Field by field, so that a failure names the one that is wrong.
      EXPECT_EQ(shown.actions->start_syncing, c.row->start_syncing);
      EXPECT_EQ(shown.actions->checking, c.row->checking);
      EXPECT_EQ(shown.actions->sync_now_enabled, c.row->sync_now_enabled);
      EXPECT_EQ(shown.actions->resume, c.row->resume);
    }
  }
}

TEST_F(StatusViewTest, ProblemsListSixAndCountTheRest) {
  DaemonStatus status = syncing_status();
  for (int i = 0; i < 7; ++i) {
    // Seven problems, one more than the list shows. Only the first has a detail.
    status.problems.push_back(
        event(ActivityKind::Error, "Folder/file" + std::to_string(i), kNow,
              i == 0 ? std::optional<std::string>("Access denied") : std::nullopt));
  }
  // At 51 characters this is too long for the row. The middle is cut out, leaving 16 characters,
  // three dots and the last 15, so both the top folder and the file's ending stay readable. The
  // full path is kept beside the short one.
  status.problems[1].path = "A very long folder name/with a longer file name.txt";
  StatusView shown = view(status);
  ASSERT_EQ(shown.problems.size(), 6u);
  EXPECT_EQ(shown.problems[0].detail, "Access denied");
  EXPECT_EQ(shown.problems[1].shown_path, "A very long fold...r file name.txt");
  EXPECT_EQ(shown.problems[1].path, "A very long folder name/with a longer file name.txt");
  EXPECT_EQ(shown.more_problems, "and 1 more (see the log)");
  // Exactly six fill the list, and the line for the rest must vanish instead of saying "and 0
  // more".
  status.problems.resize(6);
  EXPECT_FALSE(view(status).more_problems);
}

TEST_F(StatusViewTest, TheFolderCardNamesTheModeAndTheFoldersLeftOut) {
  struct Case {
    SyncMode mode;
    bool syncing;
    std::vector<std::string> excluded;
    std::vector<std::string> saved_excluded;
    std::string description;
  };
  // While the folder syncs, the count comes from `excluded`; otherwise from `saved_excluded`. Each
  // list is filled where the other should count, so a mix-up shows: the download case must say 2
  // folders, not 1. A backup names no folders left out, though both lists have one.
  const std::vector<Case> cases = {
      {SyncMode::Sync, true, {}, {"x"}, "Two-way sync"},
      {SyncMode::Sync, true, {"Films"}, {}, "Two-way sync  \u00b7  1 folder not synced"},
      {SyncMode::DownloadOnly,
       false,
       {"x"},
       {"A", "B"},
       "Download only  \u00b7  2 folders not synced"},
      {SyncMode::BackupOnly, true, {"Films"}, {"Films"}, "Back up this folder"},
  };
  for (const Case& c : cases) {
    DaemonStatus status = syncing_status();
    if (!c.syncing) {
      status.syncing_path.reset();
    }
    status.excluded = c.excluded;
    status.saved_excluded = c.saved_excluded;
    // The mode shown is the one the window passes in; the status is left without one here.
    mode_ = c.mode;
    const StatusView shown = view(status);
    EXPECT_EQ(shown.folder.folder, "/home/ann/Vandu");
    EXPECT_EQ(shown.folder.description, c.description);
  }
}

TEST_F(StatusViewTest, RecentActivityShowsEightWithTheirKindAgeAndShowLink) {
  DaemonStatus status = syncing_status();
  // Nine events for eight rows: the last one must drop off. The order matters, as the captions,
  // the links and the error row below are checked by position.
  const ActivityKind kinds[] = {
      ActivityKind::Downloaded,    ActivityKind::Uploaded, ActivityKind::RemovedLocal,
      ActivityKind::TrashedRemote, ActivityKind::Conflict, ActivityKind::Error,
      ActivityKind::Moved,         ActivityKind::Other,    ActivityKind::Uploaded};
  for (ActivityKind kind : kinds) {
    status.recent.push_back(event(kind, "Documents/report.pdf", kNow - 120, "detail"));
  }
  status.recent[0].path = "Documents/Quarterly reports/2024 second half.pdf";
  // An event slightly ahead of the window's time reads "just now".
  status.recent[0].at = kNow + 5;
  const StatusView shown = view(status);
  ASSERT_EQ(shown.recent.size(), 8u);
  std::vector<std::string> captions;
  std::vector<bool> links;
  for (const ActivityRow& row : shown.recent) {
    captions.push_back(row.caption);
    links.push_back(row.show_link);
    // Compares addresses to find the sixth row, the one made from ActivityKind::Error. This works
    // because the loop takes the rows by reference; with copies no address would match.
    EXPECT_EQ(row.error, &row == &shown.recent[5]);
  }
  EXPECT_THAT(
      captions,
      ElementsAre("Downloaded  \u00b7  just now", "Uploaded  \u00b7  2 min ago",
                  "Removed here  \u00b7  2 min ago", "Moved to web trash  \u00b7  2 min ago",
                  "Kept both copies  \u00b7  2 min ago", "Problem  \u00b7  2 min ago",
                  "Renamed or moved  \u00b7  2 min ago", "Changed  \u00b7  2 min ago"));
  // No link for a file removed here, one moved to the web trash, or a problem; the other kinds get
  // one.
  EXPECT_THAT(links, ElementsAre(true, true, false, false, true, false, true, true));
  // Shorter than in the problem list: 14 characters, three dots and the last 13 make 30. The row's
  // full path stays uncut.
  EXPECT_EQ(shown.recent[0].shown_path, "Documents/Quar...cond half.pdf");
  EXPECT_EQ(shown.recent[0].path, "Documents/Quarterly reports/2024 second half.pdf");
  EXPECT_EQ(shown.recent[1].detail, "detail");
}

}  // namespace
}  // namespace vandu::ui
