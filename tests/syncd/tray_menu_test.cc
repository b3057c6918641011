/*
 * Checks how a DaemonStatus and a current time become the tray's status line, tooltip and menu
 * entries, with no bus or panel involved. Tables of rows start from an empty or a signed_in()
 * status, change what the row is about through with(), and print the row's name on a mismatch. The
 * current time is an argument, so nothing here depends on the machine's clock. The last test also
 * ties the kTray positions to the entries they must name, which the tray's click handling relies
 * on.
 */
#include "syncd/tray_menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace vandu {
namespace {

using platform::TrayMenuEntry;

// Unix seconds. Rows write last_check as an offset from it: kNow - 75 is a check 75 seconds ago.
constexpr std::int64_t kNow = 1'700'000'000;

// A healthy account: the saved and the syncing folder agree and the runner is idle. last_check is
// left alone, so the line has no "checked" part until a row sets one.
DaemonStatus signed_in() {
  DaemonStatus status;
  status.logged_in_as = "ann@example.com";
  status.saved_path = "/home/ann/Vandu";
  status.syncing_path = "/home/ann/Vandu";
  status.sync_status = SyncStatus::Idle;
  return status;
}

// Takes the status by value, so a row changes its own copy and the whole case fits into the
// table's initializer.
DaemonStatus with(DaemonStatus status, const std::function<void(DaemonStatus&)>& change) {
  change(status);
  return status;
}

TEST(TrayMenuTest, StatusLine) {
  // Default-constructed events are enough, as the line shows how many problems there are and not
  // what they say.
  const std::vector<ActivityEvent> one_problem(1);
  const std::vector<ActivityEvent> three_problems(3);
  struct Case {
    const char* name;
    DaemonStatus status;
    // A column of its own because one row runs at -5 with a last check at 100. The age would be
    // -105 there; like the row whose check lies 500 s ahead, it must read "just now" and not wrap
    // to a huge unsigned number.
    std::int64_t now;
    std::string line;
  };
  const Case cases[] = {
      {"signed out", DaemonStatus{}, kNow, "Not signed in"},
      {"signed out by the server",
       with({}, [](DaemonStatus& s) { s.signed_out_reason = "Your session ended."; }), kNow,
       "Signed out - open Vandu to sign in again"},
      {"signed out comes before paused", with({}, [](DaemonStatus& s) { s.paused = true; }), kNow,
       "Not signed in"},
      {"paused, whatever the runner says",
       with(signed_in(),
            [](DaemonStatus& s) {
              // An error and a recent check are set as well, so the row fails if either leaks into
              // the line of a paused account.
              s.paused = true;
              s.sync_status = SyncStatus::Error;
              s.last_check = kNow - 30;
            }),
       kNow, "ann@example.com - paused"},
      {"up to date, never checked", signed_in(), kNow, "ann@example.com - up to date"},
      {"one problem", with(signed_in(), [&](DaemonStatus& s) { s.problems = one_problem; }), kNow,
       "ann@example.com - up to date, 1 file can't sync"},
      {"three problems, checked 75 s ago",
       with(signed_in(),
            [&](DaemonStatus& s) {
              // Three problems need the plural "files", and 75 s is one whole minute, so this row
              // covers the order of all the parts too.
              s.problems = three_problems;
              s.last_check = kNow - 75;
            }),
       kNow, "ann@example.com - up to date, 3 files can't sync, checked 1 min ago"},
      {"syncing, checked this second",
       with(signed_in(),
            [](DaemonStatus& s) {
              s.sync_status = SyncStatus::Syncing;
              s.last_check = kNow;
            }),
       kNow, "ann@example.com - Syncing, checked just now"},
      {"the runner waits for the user",
       with(signed_in(), [](DaemonStatus& s) { s.sync_status = SyncStatus::Paused; }), kNow,
       "ann@example.com - needs attention"},
      {"storage full",
       with(signed_in(), [](DaemonStatus& s) { s.sync_status = SyncStatus::StorageFull; }), kNow,
       "ann@example.com - Storage full"},
      {"over the limit",
       with(signed_in(), [](DaemonStatus& s) { s.sync_status = SyncStatus::OverLimit; }), kNow,
       "ann@example.com - Over storage limit"},
      {"error, checked 2 h ago",
       with(signed_in(),
            [](DaemonStatus& s) {
              s.sync_status = SyncStatus::Error;
              // 7300 s is 2 h and 100 s; the rest is dropped, giving "2 h ago".
              s.last_check = kNow - 7'300;
            }),
       kNow, "ann@example.com - Error, checked 2 h ago"},
      {"no runner",
       with(signed_in(),
            [](DaemonStatus& s) {
              // With no saved folder there is nothing to run, so the missing runner status reads
              // "not set up" and not as an error.
              s.sync_status.reset();
              s.syncing_path.reset();
              s.saved_path.reset();
            }),
       kNow, "ann@example.com - not set up"},
      {"a clock behind the last check",
       with(signed_in(), [](DaemonStatus& s) { s.last_check = kNow + 500; }), kNow,
       "ann@example.com - up to date, checked just now"},
      {"a clock before 1970", with(signed_in(), [](DaemonStatus& s) { s.last_check = 100; }), -5,
       "ann@example.com - up to date, checked just now"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_status_line(c.status, c.now), c.line) << c.name;
    // The menu must carry the same line as the direct call, and the tooltip that line after "Vandu
    // - ".
    const TrayMenu menu = tray_menu(c.status, c.now);
    EXPECT_EQ(menu.status_line, c.line) << c.name;
    EXPECT_EQ(menu.tooltip, "Vandu - " + c.line) << c.name;
  }
}

TEST(TrayMenuTest, AgeOfTheLastCheck) {
  // Ages are cut down to whole units, and each unit starts exactly at its limit: 59 stays in
  // seconds, 60 is 1 min, 3599 is still 59 min. The last row divides 18446744073709551615 s by
  // 86400, which gives 213503982334601 whole days, so the count must not pass through a narrower
  // type.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "just now"},
      {9, "just now"},
      {10, "10 s ago"},
      {59, "59 s ago"},
      {60, "1 min ago"},
      {75, "1 min ago"},
      {3'599, "59 min ago"},
      {3'600, "1 h ago"},
      {86'399, "23 h ago"},
      {86'400, "1 d ago"},
      {10 * 86'400 + 5, "10 d ago"},
      {std::numeric_limits<std::uint64_t>::max(), "213503982334601 d ago"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(check_age_text(seconds), text) << seconds;
  }
}

// The rows pin what each command depends on: the folder entry on a saved path alone, "Sync now" on
// a folder that is syncing and not paused, and the pause entry on being signed in with a saved
// folder.
TEST(TrayMenuTest, EnabledAndCheckedStates) {
  struct Case {
    const char* name;
    DaemonStatus status;
    bool open_folder;
    bool sync_now;
    const char* pause_text;
    bool pause;
    bool autostart;
  };
  const Case cases[] = {
      {"syncing", signed_in(), true, true, "Pause syncing", true, false},
      {"signed in without a saved folder",
       with(signed_in(),
            [](DaemonStatus& s) {
              s.saved_path.reset();
              s.syncing_path.reset();
              s.sync_status.reset();
            }),
       false, false, "Pause syncing", false, false},
      {"paused", with(signed_in(), [](DaemonStatus& s) { s.paused = true; }), true, false,
       "Resume syncing", true, false},
      {"saved folder not running",
       with(signed_in(),
            [](DaemonStatus& s) {
              s.syncing_path.reset();
              s.sync_status.reset();
            }),
       true, false, "Pause syncing", true, false},
      {"signed out with a saved folder",
       with(signed_in(),
            [](DaemonStatus& s) {
              // sync_status stays Idle, so a leftover runner status must not be enough to enable
              // "Sync now".
              s.logged_in_as.reset();
              s.syncing_path.reset();
            }),
       true, false, "Pause syncing", false, false},
      {"starts at sign-in", with(signed_in(), [](DaemonStatus& s) { s.autostart = true; }), true,
       true, "Pause syncing", true, true},
  };
  for (const Case& c : cases) {
    const TrayMenu menu = tray_menu(c.status, kNow);
    EXPECT_EQ(menu.open_folder_enabled, c.open_folder) << c.name;
    EXPECT_EQ(menu.sync_now_enabled, c.sync_now) << c.name;
    EXPECT_EQ(menu.pause_text, c.pause_text) << c.name;
    EXPECT_EQ(menu.pause_enabled, c.pause) << c.name;
    EXPECT_EQ(menu.autostart_checked, c.autostart) << c.name;
  }
}

TEST(TrayMenuTest, EntriesBeforeTheFirstStatus) {
  using Kind = TrayMenuEntry::Kind;
  // Before a status is known, only what needs none is enabled: the window, the web page, the start
  // at sign-in and quitting. Separators are entries as well and take up positions.
  const std::vector<TrayMenuEntry> expected = {
      {Kind::Item, "Starting...", false, false},
      {Kind::Separator, "", true, false},
      {Kind::Item, "Open Vandu", true, false},
      {Kind::Item, "Open Vandu folder", false, false},
      {Kind::Item, "Open Vandu on the web", true, false},
      {Kind::Separator, "", true, false},
      {Kind::Item, "Sync now", false, false},
      {Kind::Item, "Pause syncing", false, false},
      {Kind::Check, "Start Vandu when I sign in", true, false},
      {Kind::Separator, "", true, false},
      {Kind::Item, "Quit Vandu", true, false},
  };
  const TrayMenu starting = starting_tray_menu();
  EXPECT_EQ(tray_menu_entries(starting), expected);
  EXPECT_EQ(starting.tooltip, "Vandu");

  // The positions that the tray acts on name these entries.
  const auto entries = tray_menu_entries(tray_menu(signed_in(), kNow));
  // Stops the test here on a wrong size, since the lines below index the list directly.
  ASSERT_EQ(entries.size(), std::size_t{kTrayMenuSize});
  EXPECT_EQ(entries[kTrayOpenWindow].label, "Open Vandu");
  EXPECT_EQ(entries[kTrayOpenFolder].label, "Open Vandu folder");
  EXPECT_EQ(entries[kTrayOpenWeb].label, "Open Vandu on the web");
  EXPECT_EQ(entries[kTraySyncNow].label, "Sync now");
  EXPECT_EQ(entries[kTrayPause].label, "Pause syncing");
  // The kind is enough to identify this entry: no other one in the list is a Check.
  EXPECT_EQ(entries[kTrayAutostart].kind, Kind::Check);
  EXPECT_EQ(entries[kTrayQuit].label, "Quit Vandu");
  EXPECT_EQ(entries[kTrayStatusLine].label, "ann@example.com - up to date");
  EXPECT_FALSE(entries[kTrayStatusLine].enabled);
}

}  // namespace
}  // namespace vandu
