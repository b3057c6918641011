// The tray on a session bus of its own, read and clicked the way a panel does, with a fake of the
// service behind it.
#include "syncd/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/icon.h"
#include "syncd/tray_menu.h"
#include "tests/support/temp_folder.h"
#include "tests/syncd/fake_tray_host.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;
using testing::FakeTrayHost;
using testing::HostMenuEntry;

// Only a wait that fails lasts this long; the others end within milliseconds of their condition.
constexpr auto kWaitLimit = 30s;

// Waits until `done` holds, looking again every few milliseconds; false after the limit.
template <typename Done>
bool eventually(Done&& done) {
  // A steady clock, so a change of the system time can neither cut the wait short nor stretch it.
  // The condition is tested before the deadline, so it gets one more look after the last sleep.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Lines are added on the tray's thread and read on the test's, so each access takes the lock.
class LogRecorder {
 public:
  // The returned function keeps a pointer to this recorder, which must therefore outlive the
  // thread that logs. The line is copied into a string because a view need not stay valid after
  // the call.
  LogFunction function() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  // Returns a copy, so a test can look through it while the tray goes on logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Matches the start of a line, for messages whose end varies; has() wants the whole line.
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const std::string& line : lines_) {
      n += line.starts_with(prefix) ? 1 : 0;
    }
    return n;
  }
  bool has(std::string_view line) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The service as the tray sees it: a status that the test sets, and a record of every command.
class FakeActions final : public TrayActions {
 public:
  DaemonStatus status() override {
    std::lock_guard lock(mu_);
    // Reads double as the tray's heartbeat: wait_reads() counts them to know that the tray has
    // gone round again.
    ++status_reads_;
    changed_.notify_all();
    return status_;
  }
  std::expected<void, std::string> sync_now() override {
    std::lock_guard lock(mu_);
    ++sync_now_calls_;
    return sync_now_result_;
  }
  void set_paused(bool paused) override {
    std::lock_guard lock(mu_);
    // Records the call but leaves status_.paused as it was. A test that wants the menu to show
    // "Resume syncing" must set such a status itself.
    paused_calls_.push_back(paused);
  }
  std::expected<void, std::string> set_autostart(bool enabled) override {
    std::lock_guard lock(mu_);
    // Noted before the failure check, so a refused attempt shows up in autostart_calls() too.
    autostart_calls_.push_back(enabled);
    if (!autostart_error_.empty()) {
      return std::unexpected(autostart_error_);
    }
    // Only a successful change reaches the status. After a failure the next read still gives the
    // old value, which is what the mark has to go back to.
    status_.autostart = enabled;
    return {};
  }
  std::string web_address() override {
    std::lock_guard lock(mu_);
    return web_address_;
  }
  bool quit_requested() override {
    std::lock_guard lock(mu_);
    return quit_requested_;
  }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quit_calls_;
  }

  void set_status(DaemonStatus status) {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
  }
  void request_quit() {
    std::lock_guard lock(mu_);
    // Sets the flag without waking anyone; the tray finds it when it next asks.
    quit_requested_ = true;
  }
  void fail_autostart(std::string error) {
    std::lock_guard lock(mu_);
    autostart_error_ = std::move(error);
  }
  void answer_sync_now(std::expected<void, std::string> result) {
    std::lock_guard lock(mu_);
    sync_now_result_ = std::move(result);
  }
  void set_web_address(std::string address) {
    std::lock_guard lock(mu_);
    web_address_ = std::move(address);
  }
  // Waits until the status has been read `n` more times (each wake-up and each click reads it).
  bool wait_reads(int n) {
    std::unique_lock lock(mu_);
    // Taken under the lock that the wait releases, so no read can slip by uncounted: at 7 reads,
    // wait_reads(3) waits for the tenth. Those reads come after this call, so they return a status
    // that was set before it.
    const long target = status_reads_ + n;
    return changed_.wait_for(lock, kWaitLimit, [&] { return status_reads_ >= target; });
  }
  std::vector<bool> autostart_calls() const {
    std::lock_guard lock(mu_);
    return autostart_calls_;
  }
  std::vector<bool> paused_calls() const {
    std::lock_guard lock(mu_);
    return paused_calls_;
  }
  int sync_now_calls() const {
    std::lock_guard lock(mu_);
    return sync_now_calls_;
  }
  int quit_calls() const {
    std::lock_guard lock(mu_);
    return quit_calls_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  DaemonStatus status_;
  long status_reads_ = 0;
  int sync_now_calls_ = 0;
  // Default-constructed, this holds success; answer_sync_now() puts an error here.
  std::expected<void, std::string> sync_now_result_;
  std::vector<bool> paused_calls_;
  std::vector<bool> autostart_calls_;
  std::string autostart_error_;
  std::string web_address_ = "https://vandu.example";
  bool quit_requested_ = false;
  int quit_calls_ = 0;
};

// An entry as a panel draws it.
struct Shown {
  std::string label;  // "-" for a separator
  bool enabled = true;
  // -1 is an entry without a checkmark, which keeps a plain entry apart from a mark that is off
  // (0).
  int toggle_state = -1;
  bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print the entries as text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << "{" << shown.label << ", " << shown.enabled << ", " << shown.toggle_state << "}";
}

// Reduces what the host read to what a test compares. Ids are dropped, and a toggle state counts
// only on a checkmark entry, whatever the others report.
std::vector<Shown> shown(const std::vector<HostMenuEntry>& menu) {
  std::vector<Shown> result;
  for (const HostMenuEntry& entry : menu) {
    result.push_back({entry.type == "separator" ? "-" : entry.label, entry.enabled,
                      entry.toggle_type == "checkmark" ? entry.toggle_state : -1});
  }
  return result;
}

// Reads the clock that the tray is given, so an age built from it matches the one the tray works
// out.
std::int64_t unix_now(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
      .count();
}

// The address is a parameter because one test needs a '_' in it.
DaemonStatus signed_in(std::string email) {
  DaemonStatus status;
  status.logged_in_as = std::move(email);
  status.saved_path = "/home/ann/Vandu";
  status.syncing_path = "/home/ann/Vandu";
  status.sync_status = SyncStatus::Idle;
  return status;
}

// A program that notes each start in `record`, one line with its arguments.
std::filesystem::path write_recording_program(const std::filesystem::path& folder,
                                              const std::filesystem::path& record) {
  const std::filesystem::path program = folder / "recorder.sh";
  // The temporary stream closes the file at the end of the statement, before the program can be
  // started; Linux refuses to execute a file that is still open for writing. The record path
  // stands in single quotes, so it must not contain one.
  std::ofstream(program) << "#!/bin/sh\necho \"started $*\" >> '" << record.string() << "'\n";
  ::chmod(program.c_str(), 0700);
  return program;
}

// A file that does not exist yet counts as 0 lines, so a test can poll before the first start.
std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
  }
  return n;
}

// Each test gets a session bus of its own and runs the tray on a thread of its own, waking every
// 20 ms; the tray is ended through the quit flag before the bus goes.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starts a private bus daemon and puts its address into DBUS_SESSION_BUS_ADDRESS, where a
    // session bus connection opened later finds it. Hosts and trays must therefore be created
    // after this.
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // A host declared in the test body is already gone by now, so the tray may run on for a moment
    // without a panel before it ends.
    stop_tray();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void start_tray(TrayOptions options = {}) {
    // Set here for each test, overriding what the caller passed; other options, such as the window
    // program, are kept.
    options.tick_interval = 20ms;
    options.clock = &clock_;
    // The options are captured by copy because the parameter ends with this call while the thread
    // runs on. The actions, the log and the clock are members, and TearDown joins the thread
    // before they go.
    tray_ = std::thread([this, options] { run_tray(actions_, log_.function(), options); });
  }
  void stop_tray() {
    // A test that has joined the tray itself leaves the thread not joinable. Joining it again
    // would throw, so TearDown skips it then.
    if (tray_.joinable()) {
      actions_.request_quit();
      tray_.join();
    }
  }

  // Waits until the item's menu reads `expected`; the menu last read otherwise.
  std::vector<Shown> wait_for_menu(const FakeTrayHost& host, const std::string& item,
                                   const std::vector<Shown>& expected) {
    std::vector<Shown> last;
    eventually([&] {
      // Keeps each reading, so after a timeout the caller's EXPECT_EQ shows the menu that was
      // really there.
      last = shown(host.menu(item));
      return last == expected;
    });
    return last;
  }
  const HostMenuEntry* entry(const FakeTrayHost& host, const std::string& item,
                             std::size_t position) {
    // The returned pointer leads into menu_, which the next call replaces, so use it before
    // calling entry() or click() again.
    menu_ = host.menu(item);
    return position < menu_.size() ? &menu_[position] : nullptr;
  }
  // Clicks the entry at `position` once the menu is on the bus.
  bool click(const FakeTrayHost& host, const std::string& item, std::size_t position) {
    const HostMenuEntry* target = nullptr;
    eventually([&] { return (target = entry(host, item, position)) != nullptr; });
    // Positions are the test's way to name an entry; the bus wants the id from the menu just read.
    // Whether the entry is enabled is not checked, which lets a test click a disabled one.
    return target != nullptr && host.click(item, target->id);
  }

  GTestDBus* bus_ = nullptr;
  platform::FakeClock clock_;
  FakeActions actions_;
  LogRecorder log_;
  std::thread tray_;
  std::vector<HostMenuEntry> menu_;
};

TEST_F(TrayTest, TheItemRegistersWithItsIconAndTooltip) {
  const FakeTrayHost host;
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  // The host can see the registration before the tray has logged it, so the line is waited for.
  EXPECT_TRUE(eventually([&] { return log_.has("tray icon created"); }));

  EXPECT_EQ(host.text_property(item, "Id"), "vandu");
  EXPECT_EQ(host.text_property(item, "Title"), "Vandu");
  EXPECT_EQ(host.text_property(item, "Status"), "Active");
  EXPECT_EQ(host.text_property(item, "Category"), "ApplicationStatus");
  EXPECT_EQ(host.text_property(item, "Menu"), "/MenuBar");
  EXPECT_FALSE(host.bool_property(item, "ItemIsMenu"));

  // The logo, each pixel turned from RGBA into ARGB in network byte order.
  const auto pixmaps = host.icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 64);
  EXPECT_EQ(pixmaps[0].height, 64);
  const IconPixels rgba = render_tray_icon();
  // 64 x 64 pixels at 4 bytes each make 16384 bytes on both sides; the loop below relies on the
  // sizes being equal.
  ASSERT_EQ(pixmaps[0].argb.size(), rgba.size());
  std::vector<std::uint8_t> expected(rgba.size());
  // Moves the alpha byte to the front of each pixel: R, G, B, A of 10, 20, 30, 40 becomes 40, 10,
  // 20, 30.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    expected[i] = rgba[i + 3];
    expected[i + 1] = rgba[i];
    expected[i + 2] = rgba[i + 1];
    expected[i + 3] = rgba[i + 2];
  }
  EXPECT_EQ(pixmaps[0].argb, expected);

  // The default status has no account. The tooltip is waited for because the item can be
  // registered before the first status has been shown.
  EXPECT_TRUE(eventually([&] { return host.tooltip_title(item) == "Vandu - Not signed in"; }))
      << host.tooltip_title(item);
}

TEST_F(TrayTest, TheMenuFollowsTheStatus) {
  const FakeTrayHost host;
  DaemonStatus idle = signed_in("ann_lee@example.com");
  // 75 s before the tray's own clock, which no test here moves, so the text stays at "1 min ago"
  // however long the test takes.
  idle.last_check = static_cast<std::uint64_t>(unix_now(clock_) - 75);
  idle.problems.resize(3);
  actions_.set_status(idle);
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());

  const Shown sep{"-", true, -1};
  // A '_' would mark a mnemonic in a menu label, so the panel is sent "__".
  std::vector<Shown> expected = {
      {"ann__lee@example.com - up to date, 3 files can't sync, checked 1 min ago", false},
      sep,
      {"Open Vandu", true},
      {"Open Vandu folder", true},
      {"Open Vandu on the web", true},
      sep,
      {"Sync now", true},
      {"Pause syncing", true},
      {"Start Vandu when I sign in", true, 0},
      sep,
      {"Quit Vandu", true}};
  EXPECT_EQ(wait_for_menu(host, item, expected), expected);
  // A tooltip has no mnemonics, so the '_' stays single here. It is read once, without waiting: it
  // has to be current by the time the panel can read the new menu.
  EXPECT_EQ(host.tooltip_title(item),
            "Vandu - ann_lee@example.com - up to date, 3 files can't sync, checked 1 min ago");

  // Still has the three problems and the last check, yet the paused line must show neither.
  DaemonStatus paused = idle;
  paused.paused = true;
  paused.autostart = true;
  actions_.set_status(paused);
  expected = {{"ann__lee@example.com - paused", false},
              sep,
              {"Open Vandu", true},
              {"Open Vandu folder", true},
              {"Open Vandu on the web", true},
              sep,
              {"Sync now", false},
              {"Resume syncing", true},
              {"Start Vandu when I sign in", true, 1},
              sep,
              {"Quit Vandu", true}};
  EXPECT_EQ(wait_for_menu(host, item, expected), expected);

  // A fresh status, so the saved folder and the start at sign-in are gone too: the folder entry is
  // disabled and the mark returns to 0. The reason only selects the line; its text does not appear
  // in the menu.
  DaemonStatus signed_out;
  signed_out.signed_out_reason = "Your Vandu session ended.";
  actions_.set_status(signed_out);
  expected = {{"Signed out - open Vandu to sign in again", false},
              sep,
              {"Open Vandu", true},
              {"Open Vandu folder", false},
              {"Open Vandu on the web", true},
              sep,
              {"Sync now", false},
              {"Pause syncing", false},
              {"Start Vandu when I sign in", true, 0},
              sep,
              {"Quit Vandu", true}};
  EXPECT_EQ(wait_for_menu(host, item, expected), expected);
  EXPECT_EQ(host.tooltip_title(item), "Vandu - Signed out - open Vandu to sign in again");
}

TEST_F(TrayTest, NothingIsSetWhileNothingChanges) {
  const FakeTrayHost host;
  actions_.set_status(signed_in("ann@example.com"));
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  // Lets the first status arrive before anything is changed, so the update below is the only one
  // still to come.
  ASSERT_TRUE(eventually([&] {
    const auto menu = host.menu(item);
    return !menu.empty() && menu[0].label == "ann@example.com - up to date";
  }));

  // A change reaches the panel as one batch of properties and one new tooltip...
  DaemonStatus syncing = signed_in("ann@example.com");
  syncing.sync_status = SyncStatus::Syncing;
  actions_.set_status(syncing);
  ASSERT_TRUE(eventually([&] {
    const auto labels = host.updated_labels();
    return std::find(labels.begin(), labels.end(), "ann@example.com - Syncing") != labels.end();
  }));
  // A round trip to the tray: messages from one sender arrive in order, so signals sent before
  // this answer have come in when the counts are taken.
  host.menu(item);
  const std::size_t tooltips = host.tooltip_signals();
  const std::size_t properties = host.property_signals();
  // At least one and not exactly one, because the start of the tray may have sent some as well.
  EXPECT_GE(tooltips, 1u);

  // ...and wake-ups that find the same status send nothing.
  ASSERT_TRUE(actions_.wait_reads(10));
  // The same round trip again, so a signal still on its way would be counted before the
  // comparison.
  host.menu(item);
  EXPECT_EQ(host.tooltip_signals(), tooltips);
  EXPECT_EQ(host.property_signals(), properties);
}

TEST_F(TrayTest, TheStartAtSignInMarkFollowsTheSwitchAndRevertsWhenItCannotChange) {
  const FakeTrayHost host;
  DaemonStatus status = signed_in("ann@example.com");
  status.autostart = true;
  actions_.set_status(status);
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());

  // Checked from the status: the switch itself is not touched.
  ASSERT_TRUE(eventually([&] {
    const HostMenuEntry* mark = entry(host, item, kTrayAutostart);
    return mark != nullptr && mark->toggle_state == 1;
  }));
  // Gives the tray three more rounds in which setting the mark could wrongly call the switch.
  ASSERT_TRUE(actions_.wait_reads(3));
  EXPECT_TRUE(actions_.autostart_calls().empty());

  // A click turns it off.
  ASSERT_TRUE(click(host, item, kTrayAutostart));
  ASSERT_TRUE(eventually([&] { return actions_.autostart_calls().size() == 1; }));
  EXPECT_EQ(actions_.autostart_calls(), std::vector<bool>{false});
  // The fake has put the new value into its status, and the mark follows from there at a later
  // read.
  EXPECT_TRUE(eventually([&] { return entry(host, item, kTrayAutostart)->toggle_state == 0; }));

  // A click that cannot turn it on again leaves the mark off and says why.
  actions_.fail_autostart("Permission denied (os error 13)");
  ASSERT_TRUE(click(host, item, kTrayAutostart));
  ASSERT_TRUE(eventually([&] {
    return log_.has("could not change start at sign-in: Permission denied (os error 13)");
  }));
  // By now the tray has read the unchanged status again and had the chance to undo a mark set by
  // the click.
  ASSERT_TRUE(actions_.wait_reads(3));
  EXPECT_EQ(entry(host, item, kTrayAutostart)->toggle_state, 0);
  // The second call asked for true, the opposite of the mark at the time, and is listed although
  // it failed.
  EXPECT_EQ(actions_.autostart_calls(), (std::vector<bool>{false, true}));
}

TEST_F(TrayTest, MenuCommandsReachTheService) {
  const FakeTrayHost host;
  actions_.set_status(signed_in("ann@example.com"));
  // An error as the answer leaves a line in the log, which tells the test that the click has been
  // dealt with.
  actions_.answer_sync_now(std::unexpected(std::string("Nothing is syncing right now.")));
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  // The starting menu has this entry disabled, and a click on a disabled entry is not acted on, so
  // the first real status must have arrived.
  ASSERT_TRUE(eventually([&] {
    const HostMenuEntry* pause = entry(host, item, kTrayPause);
    return pause != nullptr && pause->enabled;
  }));

  ASSERT_TRUE(click(host, item, kTraySyncNow));
  EXPECT_TRUE(eventually([&] { return log_.has("sync now: Nothing is syncing right now."); }));
  EXPECT_EQ(actions_.sync_now_calls(), 1);

  ASSERT_TRUE(click(host, item, kTrayPause));
  EXPECT_TRUE(eventually([&] { return log_.has("syncing paused from the tray"); }));
  EXPECT_EQ(actions_.paused_calls(), std::vector<bool>{true});

  // The fake does not apply set_paused(), so the test plays the service and reports the paused
  // state itself.
  DaemonStatus paused = signed_in("ann@example.com");
  paused.paused = true;
  actions_.set_status(paused);
  ASSERT_TRUE(eventually([&] { return entry(host, item, kTrayPause)->label == "Resume syncing"; }));
  // "Sync now" is disabled while paused: a click on it anyway is not acted on.
  ASSERT_TRUE(click(host, item, kTraySyncNow));
  // Clicks are handled in order, so once this one is logged, the click on "Sync now" before it has
  // been handled too and the count below is final.
  ASSERT_TRUE(click(host, item, kTrayPause));
  EXPECT_TRUE(eventually([&] { return log_.has("syncing resumed from the tray"); }));
  EXPECT_EQ(actions_.paused_calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(actions_.sync_now_calls(), 1);
}

TEST_F(TrayTest, FoldersAndPagesThatCannotBeOpenedAreLogged) {
  const FakeTrayHost host;
  DaemonStatus status = signed_in("ann@example.com");
  // The entry is enabled because a path is saved; that the folder is missing comes out only when
  // it is opened.
  status.saved_path = "/nonexistent/vandu-folder";
  actions_.set_status(status);
  // Plain http to a host that is not the local machine, which must be refused before anything is
  // opened.
  actions_.set_web_address("http://vandu.example");
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(eventually([&] {
    const HostMenuEntry* folder = entry(host, item, kTrayOpenFolder);
    return folder != nullptr && folder->enabled;
  }));

  ASSERT_TRUE(click(host, item, kTrayOpenFolder));
  EXPECT_TRUE(eventually([&] {
    return log_.has(
        "could not open /nonexistent/vandu-folder: No such file or directory (os error 2)");
  }));
  ASSERT_TRUE(click(host, item, kTrayOpenWeb));
  EXPECT_TRUE(eventually([&] {
    return log_.has(
        "could not open http://vandu.example: only https addresses are opened (plain http only "
        "for 127.0.0.1, [::1] and localhost)");
  }));
}

TEST_F(TrayTest, ALeftClickAndOpenVanduStartTheWindow) {
  const platform::testing::TempFolder folder;
  const std::filesystem::path record = folder / "starts";
  const FakeTrayHost host;
  TrayOptions options;
  // Each start then leaves a line in the record, so starts can be counted without a real window.
  options.window_program = write_recording_program(folder.path(), record);
  start_tray(options);
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());

  ASSERT_TRUE(host.call_item(item, "Activate"));
  // The program runs as a process of its own and may write its line well after the call has
  // returned, so the count is polled.
  EXPECT_TRUE(eventually([&] { return lines_in(record) == 1; }));
  ASSERT_TRUE(click(host, item, kTrayOpenWindow));
  EXPECT_TRUE(eventually([&] { return lines_in(record) == 2; }));
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // The script writes "started " and then its arguments; nothing after the space means it was
  // started with none.
  EXPECT_EQ(line, "started ");
}

TEST_F(TrayTest, ARightClickStartsNothing) {
  const FakeTrayHost host;
  TrayOptions options;
  // This program cannot be started, so an attempt leaves a line in the log. That makes "nothing
  // was started" something the test can check.
  options.window_program = "/nonexistent/vandu-ui";
  actions_.answer_sync_now(std::unexpected(std::string("Nothing is syncing right now.")));
  actions_.set_status(signed_in("ann@example.com"));
  start_tray(options);
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(eventually([&] {
    const HostMenuEntry* sync = entry(host, item, kTraySyncNow);
    return sync != nullptr && sync->enabled;
  }));

  // The tray handles calls in order: a start for the right click would be logged before the
  // answer to the click that follows it.
  ASSERT_TRUE(host.call_item(item, "ContextMenu"));
  ASSERT_TRUE(host.call_item(item, "SecondaryActivate"));
  // Serves as the marker: its logged answer shows that both calls before it have been handled.
  ASSERT_TRUE(click(host, item, kTraySyncNow));
  ASSERT_TRUE(eventually([&] { return log_.has("sync now: Nothing is syncing right now."); }));
  EXPECT_EQ(log_.count("could not launch vandu-ui"), 0u);

  // The counterpart: a left click does try to start the window, so the zero above was not just a
  // missing message.
  ASSERT_TRUE(host.call_item(item, "Activate"));
  EXPECT_TRUE(eventually([&] { return log_.count("could not launch vandu-ui: ") == 1; }));
}

TEST_F(TrayTest, WithoutAPanelTheTraySaysSoOnceAndRegistersWhenOneAppears) {
  start_tray();
  ASSERT_TRUE(eventually([&] { return log_.count("no tray available: ") == 1; }));
  // Five more rounds without a panel must not repeat the message.
  ASSERT_TRUE(actions_.wait_reads(5));
  EXPECT_EQ(log_.count("no tray available: "), 1u);
  EXPECT_EQ(log_.lines()[0],
            "no tray available: nothing shows tray icons on the session bus (no "
            "org.kde.StatusNotifierWatcher)");

  {
    // Lives only in this block; leaving it takes the panel off the bus while the tray keeps
    // running.
    const FakeTrayHost host;
    EXPECT_FALSE(host.wait_for_item().empty());
    EXPECT_TRUE(eventually([&] { return log_.count("tray icon created") == 1; }));
  }
  // The panel went away: said once more; a new one gets the item again.
  EXPECT_TRUE(eventually([&] { return log_.count("no tray available: ") == 2; }));
  const FakeTrayHost next;
  EXPECT_FALSE(next.wait_for_item().empty());
  EXPECT_TRUE(eventually([&] { return log_.count("tray icon created") == 2; }));
}

TEST_F(TrayTest, APanelThatRefusesTheIconIsLogged) {
  // This host is present but turns the registration down, so the message carries its reason
  // instead of saying that no panel was found.
  const FakeTrayHost host(FakeTrayHost::Registrations::Refused);
  start_tray();
  EXPECT_TRUE(eventually([&] {
    return log_.has(
        "no tray available: org.kde.StatusNotifierWatcher refused the icon: no room in this "
        "panel");
  }));
  EXPECT_EQ(log_.count("tray icon created"), 0u);
}

TEST_F(TrayTest, QuitFromTheMenuEndsTheTray) {
  const FakeTrayHost host;
  start_tray();
  const std::string item = host.wait_for_item();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(click(host, item, kTrayQuit));
  // No quit was requested by the test, so the click alone has to end run_tray(); the join waits
  // until it does.
  tray_.join();
  EXPECT_EQ(actions_.quit_calls(), 1);
}

TEST_F(TrayTest, AShutdownRequestEndsTheTrayAtTheNextWakeUp) {
  start_tray();
  // Two reads show that the tray goes round even though no panel was started here.
  ASSERT_TRUE(actions_.wait_reads(2));
  actions_.request_quit();
  tray_.join();
  // A shutdown that came from outside still goes through quit(), exactly once.
  EXPECT_EQ(actions_.quit_calls(), 1);
}

// Uses no fixture, since TrayTest would start a bus. The address names a socket that does not
// exist, so connecting fails.
TEST(TrayWithoutBusTest, RunsOnWithoutAnIconAndStillQuits) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vandu-bus", 1);
  FakeActions actions;
  LogRecorder log;
  platform::FakeClock clock;
  TrayOptions options;
  options.tick_interval = 20ms;
  options.clock = &clock;
  // The lambda refers to the locals above, so the thread is joined before they go out of scope.
  std::thread tray([&] { run_tray(actions, log.function(), options); });
  ASSERT_TRUE(actions.wait_reads(5));
  actions.request_quit();
  tray.join();
  EXPECT_EQ(actions.quit_calls(), 1);
  // One line in total: the failed connection is reported once and not again at each of the
  // wake-ups.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("no tray available: no session bus: ")) << log.lines()[0];
  // The environment belongs to the whole process, so the bad address is removed before other tests
  // run.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vandu
