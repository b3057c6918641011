// The screens' decisions through App with scripted answers: what the sign-in and two-step forms
// send and when, where the service's answers leave them, the side panel's tabs, the status
// screen's "Start syncing" and "Change", the account screen's view of the plan and version, and
// what each link hands to the desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/ui/scripted_service.h"
#include "ui/account_view.h"
#include "ui/app.h"

namespace vandu::ui {
namespace {

using std::chrono::milliseconds;
using testing::CountingLauncher;
using ::testing::ElementsAre;
using testing::ScriptedSink;

// The base the other status helpers build on. With logged_in_as left unset, App shows the sign-in
// screen. The version is filled in because account_view names no version when it is empty.
DaemonStatus signed_out() {
  DaemonStatus status;
  status.daemon_version = "0.1.1";
  return status;
}

// The two folders are separate states: `syncing` is what the service syncs now, `saved` what it
// has remembered. Passing only `saved` gives a signed-in service that is not syncing, the state
// start_syncing() is tested from.
DaemonStatus signed_in(std::optional<std::string> syncing = std::nullopt,
                       std::optional<std::string> saved = std::nullopt) {
  DaemonStatus status = signed_out();
  status.logged_in_as = "ann@example.com";
  status.syncing_path = std::move(syncing);
  status.saved_path = std::move(saved);
  return status;
}

// Nobody signed in while the service restores the remembered sign-in of ann.
DaemonStatus restoring(bool retrying) {
  DaemonStatus status = signed_out();
  status.restoring_as = "ann@example.com";
  status.restore_retrying = retrying;
  return status;
}

// Compared as a whole with restore_notice(), both while the form is hidden and after another
// account was asked for, so the notice has to read the same in both.
constexpr std::string_view kRetryingNotice =
    "Signing in as ann@example.com... the server can't be reached; trying again";

// Runs App with no service, desktop or real time behind it. App puts its requests in the sink, the
// test answers them by index, and time passes only when the test advances the clock. A request
// stays unanswered until the test replies, which is how the tests look at App while a command is
// still running.
class ScreensTest : public ::testing::Test {
 protected:
  // An address as the value, or the reason there is none as the error; BadServerScreensTest passes
  // the second. The tests answer request 0, the first status request, straight after construction,
  // so the indices of their own requests start at 1.
  explicit ScreensTest(std::expected<std::string, std::string> server = "https://vandu.example")
      : app_(AppServices{sink_, clock_, launcher_, nullptr},
             AppSettings{std::move(server), "/home/ann/Vandu", logs_.path()}) {}

  // `index` counts the requests from 0 in the order they were sent. The update() is part of
  // answering: the tests look at App's state directly after this call.
  void reply(std::size_t index, Response response) {
    sink_.reply(index, std::move(response));
    app_.update();
  }
  // Answers the latest request.
  void reply_last(Response response) {
    // Needs at least one request in the sink: with none, size() - 1 wraps round to the largest
    // size_t.
    sink_.reply(sink_.sent.size() - 1, std::move(response));
    app_.update();
  }
  // A status reply on its way, answered, as the poll of the next second brings it.
  void next_status(DaemonStatus status) {
    // One millisecond past the second between polls, so that the update below is due to ask for
    // the status.
    clock_.advance(milliseconds(1001));
    app_.update();
    // Makes sure the answer goes to a poll and not to some other pending command. A failed ASSERT
    // leaves only this helper; the calling test runs on.
    ASSERT_TRUE(sink_.last_is<StatusRequest>());
    reply_last(std::move(status));
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, and app_ is made from all the others (logs_.path() is read while it is built), so it
  // has to stay last.
  platform::testing::TempFolder logs_;
  platform::FakeClock clock_;
  ScriptedSink sink_;
  CountingLauncher launcher_;
  App app_;
};

TEST_F(ScreensTest, SignInIsSentOnlyWithBothFieldsAndNothingRunning) {
  struct Case {
    const char* email;
    const char* password;
    bool enabled;
  };
  // A field counts as filled when it is not empty, without trimming: a single space in each is
  // enough to send.
  const Case cases[] = {
      {"", "", false},       {"ann@example.com", "", false},
      {"", "secret", false}, {"ann@example.com", "secret", true},
      {" ", " ", true},  // the service judges what was typed
  };
  reply(0, signed_out());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + "/" + c.password);
    app_.sign_in().email = c.email;
    app_.sign_in().password.assign(c.password);
    EXPECT_EQ(app_.sign_in_enabled(), c.enabled);
    // Counted anew for each row, since the rows share one App and earlier rows may already have
    // sent requests.
    const std::size_t before = sink_.sent.size();
    app_.submit_sign_in();
    EXPECT_EQ(sink_.sent.size(), before + (c.enabled ? 1 : 0));
    if (c.enabled) {
      EXPECT_TRUE(app_.busy());
      // One sign-in at a time: the button and Enter do nothing while it runs.
      EXPECT_FALSE(app_.sign_in_enabled());
      app_.submit_sign_in();
      EXPECT_EQ(sink_.sent.size(), before + 1);
      // Ends the running sign-in. Without an answer App would still be busy at the next row, and
      // the row of two spaces would find the button disabled.
      reply_last(ErrorResponse{"Wrong email or password."});
    }
  }
}

// Each answer meets a new App, so that no error line, screen or password is carried from one row
// to the next. "Signed in" still expects the sign-in screen: the OK only clears the password, and
// the window moves on once the status reply names the account.
TEST_F(ScreensTest, TheServicesAnswersToASignInLeaveTheFormsAsTheySay) {
  struct Case {
    const char* name;
    Response answer;
    Screen screen;
    std::optional<std::string> error_line;
    bool password_kept;
  };
  const std::vector<Case> cases = {
      {"a wrong password", ErrorResponse{"Wrong email or password."}, Screen::SignIn,
       "Wrong email or password.", true},
      {"a locked account", ErrorResponse{"This account is locked. Contact support."},
       Screen::SignIn, "This account is locked. Contact support.", true},
      {"a suspended account", ErrorResponse{"Vandu could not sign you in (account_suspended)."},
       Screen::SignIn, "Vandu could not sign you in (account_suspended).", true},
      {"a two-step code is needed", TotpRequiredResponse{}, Screen::TwoStep, std::nullopt, true},
      {"signed in", OkResponse{}, Screen::SignIn, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    ScriptedSink sink;
    CountingLauncher launcher;
    App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
    sink.reply(0, signed_out());
    app.update();
    app.sign_in().email = "ann@example.com";
    app.sign_in().password.assign("secret");
    // Cleared first, so that a true value below can only come from the answer. It is expected just
    // for the two-step screen, where another field takes the typing.
    app.sign_in().focus_request = false;
    app.submit_sign_in();
    // Request 0 was the status, so the login is request 1.
    sink.reply(1, c.answer);
    app.update();
    EXPECT_EQ(app.screen(), c.screen);
    EXPECT_EQ(app.error_line(), c.error_line);
    EXPECT_EQ(app.sign_in().email, "ann@example.com");
    // The password has to outlast the request for a code, because the login that carries the code
    // sends it again.
    EXPECT_EQ(app.sign_in().password.view(), c.password_kept ? "secret" : "");
    EXPECT_EQ(app.sign_in().focus_request, c.screen == Screen::TwoStep);
    EXPECT_FALSE(app.busy());
  }
}

TEST_F(ScreensTest, TheTwoStepCodeIsSentAsTypedAndAWrongOneStaysInItsField) {
  reply(0, signed_out());
  app_.sign_in().email = "ann@example.com";
  app_.sign_in().password.assign("secret");
  app_.submit_sign_in();
  reply_last(TotpRequiredResponse{});
  ASSERT_EQ(app_.screen(), Screen::TwoStep);
  EXPECT_FALSE(app_.verify_enabled());
  app_.submit_code();
  // Still the status and the first login: with an empty code field submit_code() sends nothing.
  EXPECT_EQ(sink_.sent.size(), 2u);

  // Spaces and a letter, to show that App neither trims nor checks the code before it sends it.
  app_.sign_in().code.assign(" 12 34a");
  EXPECT_TRUE(app_.verify_enabled());
  app_.submit_code();
  // Request 2, after the status (0) and the login without a code (1). It is a whole new login with
  // email, password and code, not a follow-up to the first.
  const LoginRequest& login = sink_.request<LoginRequest>(2);
  EXPECT_EQ(login.code, " 12 34a");
  EXPECT_EQ(login.password, "secret");
  EXPECT_FALSE(app_.verify_enabled());
  reply_last(
      ErrorResponse{"That code was not accepted. Check the time on your phone and try again."});
  EXPECT_EQ(app_.screen(), Screen::TwoStep);
  EXPECT_EQ(app_.sign_in().code.view(), " 12 34a");
  EXPECT_EQ(app_.error_line(),
            "That code was not accepted. Check the time on your phone and try again.");

  // "Back" keeps what was typed, drops the error line and asks for the focus again.
  app_.sign_in().focus_request = false;
  app_.back_to_sign_in();
  EXPECT_EQ(app_.screen(), Screen::SignIn);
  EXPECT_EQ(app_.sign_in().email, "ann@example.com");
  EXPECT_EQ(app_.sign_in().password.view(), "secret");
  EXPECT_EQ(app_.sign_in().code.view(), " 12 34a");
  EXPECT_FALSE(app_.error_line());
  EXPECT_TRUE(app_.sign_in().focus_request);

  // The right code signs in; the secrets go and the status moves the window on.
  app_.submit_sign_in();
  // The service asks for a code again, and the one kept in the field through "Back" is sent
  // without being typed anew.
  reply_last(TotpRequiredResponse{});
  app_.submit_code();
  reply_last(OkResponse{});
  EXPECT_TRUE(app_.sign_in().password.empty());
  EXPECT_TRUE(app_.sign_in().code.empty());
  ASSERT_TRUE(sink_.last_is<StatusRequest>());
  // Nothing is syncing yet, but a saved folder is enough to bring up the status screen.
  reply_last(signed_in(std::nullopt, "/home/ann/Vandu"));
  EXPECT_EQ(app_.screen(), Screen::Status);
}

// The reason arrives in an ordinary status poll, with no command from the window. The email field
// stays empty: the address of the account that was signed in is not copied into the form.
TEST_F(ScreensTest, ASignedOutReasonBringsTheWindowBackToSignIn) {
  reply(0, signed_in("/home/ann/Vandu", "/home/ann/Vandu"));
  ASSERT_EQ(app_.screen(), Screen::Status);
  DaemonStatus out = signed_out();
  out.signed_out_reason = "Your session ended. Sign in again.";
  next_status(out);
  EXPECT_EQ(app_.screen(), Screen::SignIn);
  EXPECT_EQ(app_.sign_in().email, "");
  EXPECT_EQ(app_.status().signed_out_reason, "Your session ended. Sign in again.");
}

TEST_F(ScreensTest, ARememberedSignInBeingRestoredIsNamedInPlaceOfTheForm) {
  reply(0, restoring(false));
  EXPECT_EQ(app_.screen(), Screen::SignIn);
  EXPECT_EQ(app_.restore_notice(), "Signing in as ann@example.com...");
  EXPECT_FALSE(app_.sign_in_form_shown());
  next_status(restoring(true));
  EXPECT_EQ(app_.restore_notice(), kRetryingNotice);
  EXPECT_FALSE(app_.sign_in_form_shown());
  // No password is asked for: even what a hidden form holds is not sent.
  app_.sign_in().email = "bob@example.com";
  app_.sign_in().password.assign("secret");
  EXPECT_FALSE(app_.sign_in_enabled());
  app_.submit_sign_in();
  EXPECT_FALSE(sink_.last_is<LoginRequest>());

  // Another account can still sign in, with the restore named above the form meanwhile.
  app_.sign_in().focus_request = false;
  app_.sign_in_as_another_account();
  // The choice has to survive the polls: the next status still names the restore, and the form
  // must not vanish while someone types in it.
  EXPECT_TRUE(app_.sign_in_form_shown());
  EXPECT_TRUE(app_.sign_in().focus_request);
  next_status(restoring(true));
  EXPECT_TRUE(app_.sign_in_form_shown());
  EXPECT_EQ(app_.restore_notice(), kRetryingNotice);
  app_.submit_sign_in();
  ASSERT_TRUE(sink_.last_is<LoginRequest>());
  // The address is the one put in while the form was hidden. It was held back then, not thrown
  // away.
  EXPECT_EQ(sink_.request<LoginRequest>(sink_.sent.size() - 1).email, "bob@example.com");
  reply_last(ErrorResponse{"Can't reach Vandu. Check your internet connection and try again."});
  EXPECT_EQ(app_.screen(), Screen::SignIn);

  // The restore comes through: the window goes on as for any signed-in service.
  next_status(signed_in(std::nullopt, "/home/ann/Vandu"));
  EXPECT_EQ(app_.screen(), Screen::Status);
  EXPECT_EQ(app_.restore_notice(), std::nullopt);
  // The choice ends with the restore, so it does not carry over to a later one.
  EXPECT_FALSE(app_.sign_in().another_account);
}

// Every row starts from a restore with the form asked for through sign_in_as_another_account(),
// then gets a status with no restore to show. The notice must go and the choice must be reset,
// whatever ended the restore.
TEST_F(ScreensTest, TheFormIsAskedForAsTodayWhenNoRestoreIsNamed) {
  struct Case {
    const char* name;
    DaemonStatus next;
  };
  DaemonStatus refused = signed_out();
  refused.signed_out_reason = "Your Vandu session ended, so syncing has stopped.";
  // logged_in_as wins over restoring_as: with both set no notice is shown.
  DaemonStatus odd = signed_in();  // a service that names a restore beside a sign-in
  odd.restoring_as = "bob@example.com";
  const Case cases[] = {
      {"the remembered sign-in refused", refused},
      {"an older service, which never names one", signed_out()},
      {"signed in", odd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    ScriptedSink sink;
    CountingLauncher launcher;
    App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
    sink.reply(0, restoring(true));
    app.update();
    app.sign_in_as_another_account();
    clock.advance(milliseconds(1001));
    app.update();
    // Request 1 is the poll that the clock step above made due.
    sink.reply(1, c.next);
    app.update();
    EXPECT_EQ(app.restore_notice(), std::nullopt);
    EXPECT_TRUE(app.sign_in_form_shown());
    // A restore named again later (of a service started anew) hides the form again.
    EXPECT_FALSE(app.sign_in().another_account);
    // The status is kept just as received, so the odd row still holds its restoring_as although
    // the notice ignores it.
    EXPECT_EQ(app.status(), c.next);
  }
}

TEST_F(ScreensTest, TabsLeaveTheScreensTransientStateBehind) {
  reply(0, signed_in("/home/ann/Vandu", "/home/ann/Vandu"));
  FolderSetup& setup = app_.folder_setup();
  // Sets every piece of passing state on the folder screen to something other than its default. It
  // is called twice because the first change of tab clears all of it.
  const auto fill_folder_screen = [&] {
    FolderNode photos;
    photos.name = photos.path = "Photos";
    setup.folder_tree = std::vector<FolderNode>{photos};
    setup.root_requested = true;
    setup.root_error = "old";
    setup.pending_check = PendingCheck{{"w"}, "/x", SyncMode::Sync};
    setup.confirm_stop = true;
  };

  // The current screen's tab does nothing, not even to the error line.
  app_.set_error_line("Kept");
  app_.switch_tab(Screen::Status);
  EXPECT_EQ(app_.error_line(), "Kept");

  fill_folder_screen();
  // Entering the folder screen starts it afresh: the tree, the request for its root, the error and
  // the pending check all go, so an old listing is not shown as the current one.
  app_.switch_tab(Screen::Folders);
  EXPECT_EQ(app_.screen(), Screen::Folders);
  EXPECT_FALSE(app_.error_line());
  EXPECT_FALSE(setup.folder_tree);
  EXPECT_FALSE(setup.root_requested);
  EXPECT_FALSE(setup.root_error);
  EXPECT_FALSE(setup.pending_check);
  EXPECT_FALSE(setup.confirm_stop);

  // Leaving the folder screen by its tab drops only what is transient everywhere.
  fill_folder_screen();
  app_.leave_out().tester_text = "photo.tmp";
  app_.leave_out().own_rules = "*.bak";
  app_.set_error_line("Old");
  app_.switch_tab(Screen::LeaveOut);
  EXPECT_EQ(app_.screen(), Screen::LeaveOut);
  EXPECT_FALSE(app_.error_line());
  EXPECT_FALSE(setup.confirm_stop);
  // The tree is dropped on the way into the folder screen, not on the way out, so it is still
  // there after this change of tab.
  EXPECT_TRUE(setup.folder_tree);
  EXPECT_EQ(app_.leave_out().tester_text, "");

  app_.switch_tab(Screen::Account);
  EXPECT_EQ(app_.screen(), Screen::Account);
  EXPECT_TRUE(setup.folder_tree);
  // A status reply that moves the window does not drop the tree either.
  next_status(signed_in("/home/ann/Vandu", "/home/ann/Vandu"));
  EXPECT_TRUE(setup.folder_tree);
}

TEST_F(ScreensTest, StartSyncingResumesTheSavedFolderNotTheUnsavedEdits) {
  // No syncing folder but a saved one, with a mode and exclusions of its own. The edits below
  // differ from it in all three, so a request built from the wrong source would show in any of
  // them.
  DaemonStatus saved = signed_in(std::nullopt, "/home/ann/Saved");
  saved.saved_mode = SyncMode::DownloadOnly;
  saved.saved_excluded = {"Films", "Old/2019"};
  reply(0, saved);
  ASSERT_EQ(app_.screen(), Screen::Status);
  // Edits on the folder screen that were never saved.
  app_.folder_setup().local_folder = "/home/ann/Unsaved";
  app_.folder_setup().mode = SyncMode::Sync;
  app_.folder_setup().unticked = {"Music"};
  app_.set_error_line("old");
  app_.start_syncing();
  // Request 1, the first after the status. Folder, mode and exclusions all come from the status
  // reply, not from folder_setup().
  EXPECT_EQ(sink_.request<MountRequest>(1),
            (MountRequest{
                "/home/ann/Saved", SyncMode::DownloadOnly, {"Films", "Old/2019"}, false, true}));
  EXPECT_TRUE(app_.busy());
  EXPECT_FALSE(app_.error_line());
  reply_last(OkResponse{});
  EXPECT_EQ(app_.screen(), Screen::Status);

  // A saved backup leaves nothing out and keeps its upload-new-only choice.
  saved.saved_mode = SyncMode::BackupOnly;
  saved.saved_upload_new_only = true;
  // Answers the status request that followed the OK. It still has no syncing folder, so syncing
  // can be started a second time.
  reply_last(saved);
  app_.start_syncing();
  // `saved` still lists "Films" and "Old/2019", yet the request leaves nothing out: the exclusions
  // are dropped for a backup, while the upload-new-only choice is passed on as true.
  EXPECT_EQ(sink_.request<MountRequest>(sink_.sent.size() - 1),
            (MountRequest{"/home/ann/Saved", SyncMode::BackupOnly, {}, true, true}));
}

TEST_F(ScreensTest, ChangeGoesToTheFolderScreenWithItsTreeListedAfresh) {
  reply(0, signed_in("/home/ann/Vandu", "/home/ann/Vandu"));
  FolderSetup& setup = app_.folder_setup();
  // An empty list is still a loaded tree. The check below therefore asks whether the optional was
  // reset, not whether the tree has entries.
  setup.folder_tree = std::vector<FolderNode>{};
  setup.root_requested = true;
  setup.root_error = "old";
  setup.pending_check = PendingCheck{{"w"}, "/x", SyncMode::Sync};
  app_.set_error_line("old");
  app_.change_folder();
  EXPECT_EQ(app_.screen(), Screen::Folders);
  EXPECT_FALSE(setup.folder_tree);
  EXPECT_FALSE(setup.root_requested);
  EXPECT_FALSE(setup.root_error);
  EXPECT_FALSE(setup.pending_check);
  EXPECT_FALSE(app_.error_line());
}

TEST_F(ScreensTest, StartAtSignInAndSignOutGoThroughTheService) {
  DaemonStatus status = signed_in("/home/ann/Vandu", "/home/ann/Vandu");
  reply(0, status);
  app_.switch_tab(Screen::Account);
  app_.set_autostart(true);
  EXPECT_EQ(sink_.request<SetAutostartRequest>(1).enabled, true);
  // Unlike signing out or starting to sync, this command does not make the window busy.
  EXPECT_FALSE(app_.busy());
  // Like every command that succeeds, it moves the window to the status screen.
  reply_last(OkResponse{});
  EXPECT_EQ(app_.screen(), Screen::Status);
  reply_last(status);  // the service still says no: the box shows what it says

  app_.switch_tab(Screen::Account);
  app_.send_logout();
  EXPECT_TRUE(sink_.last_is<LogoutRequest>());
  EXPECT_TRUE(app_.busy());
  reply_last(OkResponse{});
  // The OK to the sign-out does not by itself bring back the form; this status reply, with no
  // account in it, does.
  reply_last(signed_out());
  EXPECT_EQ(app_.screen(), Screen::SignIn);
  EXPECT_EQ(app_.sign_in().email, "");
}

// Calls account_view() directly, without App. The sizes use steps of 1024: 256 << 20 bytes of 1 <<
// 30 read "256 MB of 1.00 GB" and give 0.25. 3 GB of 2 GB would be 1.5 and is held at 1.0, while
// the text keeps the true figures. A quota of 0 or an absent one gives no fraction, as there is
// nothing to divide by. Without a plan name both line and fraction are absent, even with the
// numbers there.
TEST(AccountViewTest, ThePlanItsUseAndAnOlderServiceAsTheStatusSays) {
  struct Case {
    const char* name;
    std::optional<std::string> plan;
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> quota;
    std::optional<std::string> line;
    std::optional<float> fraction;
  };
  const std::vector<Case> cases = {
      {"no plan", std::nullopt, 100, 1000, std::nullopt, std::nullopt},
      {"a quarter used", "Plus", 256ull << 20, 1ull << 30,
       "Plus plan  \u00b7  256 MB of 1.00 GB used", 0.25f},
      {"over the quota", "Free", 3ull << 30, 2ull << 30,
       "Free plan  \u00b7  3.00 GB of 2.00 GB used", 1.0f},
      {"no quota", "Team", 5, 0, "Team plan  \u00b7  5 B of 0 B used", std::nullopt},
      {"numbers absent", "Free", std::nullopt, std::nullopt, "Free plan  \u00b7  0 B of 0 B used",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonStatus status = signed_in();
    status.plan_name = c.plan;
    status.used_bytes = c.used;
    status.quota_bytes = c.quota;
    // The plan and the fraction do not depend on the second argument; the version line does, and
    // is absent here because it is false.
    const AccountView view = account_view(status, false);
    EXPECT_EQ(view.plan, c.line);
    EXPECT_EQ(view.storage_fraction, c.fraction);
    EXPECT_FALSE(view.service_version);
  }
  DaemonStatus old = signed_in();
  old.daemon_version = "0.1.0";
  EXPECT_EQ(account_view(old, true).service_version, "Background service 0.1.0");
  EXPECT_FALSE(account_view(old, false).service_version);  // no account signed in
  old.daemon_version = "";                                 // too old to say: no version to name
  EXPECT_FALSE(account_view(old, true).service_version);
  EXPECT_EQ(plan_page_address("https://vandu.example"), "https://vandu.example/#/settings/storage");
}

TEST_F(ScreensTest, LinksHandTheFolderThePagesTheItemAndTheNewestLogToTheDesktop) {
  DaemonStatus status = signed_in("/home/ann/Synced", "/home/ann/Synced");
  reply(0, status);
  // Differs from the synced folder so that the two links can be told apart: open_local_folder()
  // takes the folder from the folder screen, show_in_folder() the one the service syncs.
  app_.folder_setup().local_folder = "/home/ann/Edited";  // unsaved, on the folder screen
  app_.open_local_folder();
  app_.open_web();
  app_.open_plan_page();
  app_.show_in_folder("Photos/2024/a.jpg");
  // Falls back to the undated syncd.log, and hands over its path although the file does not exist
  // yet.
  app_.open_log();  // no dated log yet
  std::ofstream(logs_ / "syncd-2026-03-01.log") << "a\n";
  std::ofstream(logs_ / "syncd-2026-03-02.log") << "b\n";
  std::ofstream(logs_ / "syncd.log") << "old\n";
  std::ofstream(logs_ / "other.log") << "not ours\n";
  // Of the four files the one dated 2026-03-02 is chosen. The undated syncd.log and other.log were
  // written after it, so being written last does not decide it.
  app_.open_log();
  EXPECT_THAT(launcher_.opened, ElementsAre("folder /home/ann/Edited", "page https://vandu.example",
                                            "page https://vandu.example/#/settings/storage",
                                            "show Photos/2024/a.jpg in /home/ann/Synced",
                                            "text " + (logs_ / "syncd.log").string(),
                                            "text " + (logs_ / "syncd-2026-03-02.log").string()));
  EXPECT_FALSE(app_.error_line());
  EXPECT_EQ(sink_.sent.size(), 1u);  // none of them asks the service

  // Without a folder of the service's there is nothing to show an item in.
  launcher_.opened.clear();
  // Signed in with neither a syncing nor a saved folder.
  next_status(signed_in());
  app_.show_in_folder("a.jpg");
  EXPECT_TRUE(launcher_.opened.empty());
}

class BadServerScreensTest : public ScreensTest {
 protected:
  // Gives the base an error in place of an address, so that App is built with the reason and no
  // server to open.
  BadServerScreensTest() : ScreensTest(std::unexpected(std::string("VANDU_SERVER: not https"))) {}
};

TEST_F(BadServerScreensTest, AnUnusableServerAddressIsNeverOpened) {
  app_.open_web();
  EXPECT_EQ(app_.error_line(), "VANDU_SERVER: not https");
  // Cleared between the two, so that the second check shows open_plan_page() setting the line
  // itself and not what open_web() left.
  app_.clear_error_line();
  app_.open_plan_page();
  EXPECT_EQ(app_.error_line(), "VANDU_SERVER: not https");
  EXPECT_TRUE(launcher_.opened.empty());
}

}  // namespace
}  // namespace vandu::ui
