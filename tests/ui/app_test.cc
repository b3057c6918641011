// App driven with scripted answers and a fake clock: the rules by which answers and status
// replies move the window, the poll and its single request on the way, busy tokens, the folder
// check and the mount it leads to, the folder listings, the service-down switch and the wiping
// of the secrets.
#include "ui/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/session/sign_in.h"
#include "tests/ui/scripted_service.h"
#include "ui/frame_pacer.h"

namespace vandu::ui {
namespace {

using std::chrono::milliseconds;
using testing::CountingLauncher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScriptedSink;

constexpr std::string_view kNotRunning = "the Vandu background service isn't running";
constexpr std::string_view kNoAnswer = "the Vandu background service did not answer";

DaemonStatus signed_out() {
  DaemonStatus status;
  status.daemon_version = "0.1.1";
  return status;
}

DaemonStatus signed_in(std::optional<std::string> syncing = std::nullopt,
                       std::optional<std::string> saved = std::nullopt) {
  DaemonStatus status = signed_out();
  status.logged_in_as = "ann@example.com";
  status.syncing_path = std::move(syncing);
  status.saved_path = std::move(saved);
  return status;
}

class AppTest : public ::testing::Test {
 protected:
  explicit AppTest(std::expected<std::string, std::string> server = "https://api.example.test")
      : app_(std::make_unique<App>(AppServices{sink_, clock_, launcher_, nullptr},
                                   AppSettings{std::move(server), "/home/ann/Vandu"})) {}

  App& app() { return *app_; }
  // Answers request `index` and runs a frame.
  void reply(std::size_t index, Response response) {
    sink_.reply(index, std::move(response));
    app().update();
  }
  void fail(std::size_t index, std::string_view text) {
    sink_.fail(index, std::string(text));
    app().update();
  }
  // Answers the first status request with `status`.
  void start_with(DaemonStatus status) { reply(0, std::move(status)); }

  platform::FakeClock clock_;
  ScriptedSink sink_;
  CountingLauncher launcher_;
  std::unique_ptr<App> app_;
};

// The window tells the user to restart when the service is of another version, so the two
// programs of one build must carry the same one.
TEST(AppVersion, IsTheClientVersionOfTheSameBuild) {
  EXPECT_EQ(kWindowVersion, kClientVersion);
}

TEST_F(AppTest, StartsOnSignInWithTheFirstStatusOnItsWay) {
  EXPECT_EQ(app().screen(), Screen::SignIn);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_TRUE(sink_.last_is<StatusRequest>());
  EXPECT_FALSE(sink_.sent[0].start_service_first);
  EXPECT_FALSE(app().has_status());
  EXPECT_FALSE(app().busy());
  EXPECT_TRUE(app().sign_in().remember);
  EXPECT_TRUE(app().sign_in().focus_request);
  EXPECT_EQ(app().folder_setup().local_folder, "/home/ann/Vandu");
  EXPECT_EQ(app().folder_setup().mode, SyncMode::Sync);
  EXPECT_FALSE(app().error_line());
  EXPECT_EQ(app().requests_in_flight(), 1u);

  EXPECT_EQ(app().next_frame_due(), clock_.monotonic_now() + milliseconds(300));
  clock_.advance(milliseconds(1234));
  EXPECT_LT(app().next_frame_due(), clock_.monotonic_now());  // overdue until the next frame
  app().update();
  EXPECT_EQ(app().next_frame_due(), clock_.monotonic_now() + milliseconds(300));
  EXPECT_FALSE(app().close_requested());
}

struct ScreenCase {
  const char* name;
  Screen before;
  DaemonStatus status;
  Screen after;
  std::string email_after;
  bool focus_after;
};

TEST(AppStatusRules, AStatusReplyMovesTheWindowBetweenSignedOutAndSignedInScreens) {
  const std::vector<ScreenCase> cases = {
      {"signed in and syncing, from sign-in", Screen::SignIn, signed_in("/s"), Screen::Status,
       "ann@example.com", false},
      {"signed in with a saved folder", Screen::SignIn, signed_in(std::nullopt, "/s"),
       Screen::Status, "ann@example.com", false},
      {"signed in with no folder", Screen::SignIn, signed_in(), Screen::Folders, "ann@example.com",
       false},
      {"signed in, from two-step", Screen::TwoStep, signed_in(), Screen::Folders, "ann@example.com",
       false},
      {"signed in, on another screen", Screen::Account, signed_in("/s"), Screen::Account,
       "ann@example.com", false},
      {"signed out on the status screen", Screen::Status, signed_out(), Screen::SignIn, "", true},
      {"signed out on the folder screen", Screen::Folders, signed_out(), Screen::SignIn, "", true},
      {"signed out on two-step: nothing changes", Screen::TwoStep, signed_out(), Screen::TwoStep,
       "typed@example.com", false},
      {"signed out, from service-down", Screen::ServiceDown, signed_out(), Screen::SignIn,
       "typed@example.com", true},
      {"signed in, from service-down", Screen::ServiceDown, signed_in(std::nullopt, "/s"),
       Screen::Status, "ann@example.com", true},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    ScriptedSink sink;
    CountingLauncher launcher;
    App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
    app.sign_in().email = "typed@example.com";
    app.sign_in().focus_request = false;
    app.show(c.before);
    sink.reply(0, c.status);
    app.update();
    EXPECT_TRUE(app.has_status());
    EXPECT_EQ(app.screen(), c.after);
    EXPECT_EQ(app.sign_in().email, c.email_after);
    EXPECT_EQ(app.sign_in().focus_request, c.focus_after);
    EXPECT_EQ(app.status(), c.status);
  }
}

TEST_F(AppTest, TheFolderAndModeComeFromTheRunningSyncElseFromTheSavedOne) {
  DaemonStatus syncing = signed_in("/home/ann/Sync", "/home/ann/Saved");
  syncing.excluded = {"Films", "Old/2019"};
  syncing.saved_excluded = {"Saved only"};
  syncing.mode = SyncMode::BackupOnly;
  syncing.saved_mode = SyncMode::DownloadOnly;
  syncing.upload_new_only = true;
  syncing.saved_upload_new_only = false;
  start_with(syncing);
  EXPECT_EQ(app().folder_setup().local_folder, "/home/ann/Sync");
  EXPECT_THAT(app().folder_setup().unticked, ElementsAre("Films", "Old/2019"));
  EXPECT_EQ(app().folder_setup().mode, SyncMode::BackupOnly);
  EXPECT_TRUE(app().folder_setup().upload_new_only);

  // Saved only: the saved values, the saved sub-choice.
  DaemonStatus saved = signed_in(std::nullopt, "/home/ann/Saved");
  saved.saved_excluded = {"Saved only"};
  saved.saved_mode = SyncMode::DownloadOnly;
  saved.upload_new_only = true;
  clock_.advance(milliseconds(1001));
  app().update();
  reply(1, saved);
  EXPECT_EQ(app().folder_setup().local_folder, "/home/ann/Saved");
  EXPECT_THAT(app().folder_setup().unticked, ElementsAre("Saved only"));
  EXPECT_EQ(app().folder_setup().mode, SyncMode::DownloadOnly);
  EXPECT_FALSE(app().folder_setup().upload_new_only);

  // Neither folder nor mode: the user's choices stay.
  app().folder_setup().local_folder = "/typed";
  app().folder_setup().upload_new_only = true;
  clock_.advance(milliseconds(1001));
  app().update();
  reply(2, signed_in());
  EXPECT_EQ(app().folder_setup().local_folder, "/typed");
  EXPECT_THAT(app().folder_setup().unticked, ElementsAre("Saved only"));
  EXPECT_EQ(app().folder_setup().mode, SyncMode::DownloadOnly);
  EXPECT_TRUE(app().folder_setup().upload_new_only);
}

TEST_F(AppTest, PollsOnTheScreensThatShowTheStatusOnlyAfterMoreThanASecond) {
  start_with(signed_out());
  clock_.advance(milliseconds(1000));
  app().update();
  EXPECT_EQ(sink_.sent.size(), 1u);  // exactly one second is not more than one
  clock_.advance(milliseconds(1));
  app().update();
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_TRUE(sink_.last_is<StatusRequest>());

  reply(1, signed_in("/s"));
  for (Screen screen : {Screen::TwoStep, Screen::Folders, Screen::LeaveOut, Screen::ServiceDown}) {
    app().show(screen);
    clock_.advance(milliseconds(5000));
    app().update();
    EXPECT_EQ(sink_.sent.size(), 2u) << "polled on screen " << int(screen);
  }
  for (Screen screen : {Screen::Status, Screen::Account}) {
    app().show(screen);
    const std::size_t before = sink_.sent.size();
    clock_.advance(milliseconds(1001));
    app().update();
    EXPECT_EQ(sink_.sent.size(), before + 1) << "no poll on screen " << int(screen);
    reply(before, signed_in("/s"));
  }
}

TEST_F(AppTest, NoSecondPollIsSentWhileOneIsUnansweredAndAnOwedPollFollowsTheAnswer) {
  // A service that accepts and never answers costs one request, however long the window waits.
  for (int i = 0; i < 20; ++i) {
    clock_.advance(milliseconds(1500));
    app().update();
  }
  ASSERT_EQ(sink_.sent.size(), 1u);

  // A sign-in answered meanwhile asks for a status; it goes out once the first is answered,
  // so that the newer state is the one that stays.
  app().sign_in().password.assign("secret");
  app().send_login(false);
  reply(1, OkResponse{});
  EXPECT_EQ(sink_.sent.size(), 2u);
  reply(0, signed_out());
  ASSERT_EQ(sink_.sent.size(), 3u);
  EXPECT_TRUE(sink_.last_is<StatusRequest>());
  reply(2, signed_in());
  EXPECT_EQ(app().screen(), Screen::Folders);
  EXPECT_EQ(app().requests_in_flight(), 0u);
}

TEST_F(AppTest, OnlyTheBusyRequestsOwnAnswerEndsTheWait) {
  start_with(signed_out());
  clock_.advance(milliseconds(1001));
  app().update();  // a poll is on its way
  ASSERT_EQ(sink_.sent.size(), 2u);
  app().sign_in().email = "ann@example.com";
  app().sign_in().password.assign("secret");
  app().set_error_line("old");
  app().send_login(false);
  EXPECT_TRUE(app().busy());
  EXPECT_FALSE(app().error_line());

  // The poll's answer leaves the sign-in running, and no poll goes out while it does.
  reply(1, signed_out());
  EXPECT_TRUE(app().busy());
  clock_.advance(milliseconds(3000));
  app().update();
  EXPECT_EQ(sink_.sent.size(), 3u);

  // Its own answer ends it; the poll resumes on the next frame.
  reply(2, ErrorResponse{"Wrong email or password"});
  EXPECT_FALSE(app().busy());
  EXPECT_EQ(app().error_line(), "Wrong email or password");
  EXPECT_EQ(sink_.sent.size(), 4u);
  EXPECT_TRUE(sink_.last_is<StatusRequest>());
}

TEST_F(AppTest, LoginCarriesTheFormAndTheCodeOnlyWhenAsked) {
  app().sign_in().email = "ann@example.com";
  app().sign_in().password.assign("pa55 word");
  app().sign_in().code.assign("123456");
  app().sign_in().remember = false;
  app().send_login(false);
  const auto& without = sink_.request<LoginRequest>(1);
  EXPECT_EQ(without, LoginRequest("https://api.example.test", "ann@example.com", "pa55 word",
                                  std::nullopt, false));
  EXPECT_EQ(request_text(sink_.sent[1].request),
            R"({"cmd":"login","server":"https://api.example.test","email":"ann@example.com",)"
            R"("password":"pa55 word","code":null,"remember":false})");
  reply(1, TotpRequiredResponse{});
  EXPECT_EQ(app().screen(), Screen::TwoStep);
  app().send_login(true);
  EXPECT_EQ(sink_.request<LoginRequest>(2).code, "123456");
}

class BadServerAppTest : public AppTest {
 protected:
  BadServerAppTest()
      : AppTest(std::unexpected(std::string("VANDU_SERVER: the server address must use https"))) {}
};

TEST_F(BadServerAppTest, AServerAddressThatFailsTheCheckIsNeverSent) {
  app().sign_in().email = "ann@example.com";
  app().sign_in().password.assign("secret");
  app().send_login(false);
  EXPECT_EQ(sink_.sent.size(), 1u);
  EXPECT_FALSE(app().busy());
  EXPECT_EQ(app().error_line(), "VANDU_SERVER: the server address must use https");
}

struct AnswerCase {
  const char* name;
  std::expected<Response, std::string> outcome;
  Screen screen;
  std::optional<std::string> error_line;
  bool polls;
};

TEST(AppAnswerRules, LoginAndCommandAnswersAsTheTableSays) {
  const std::string bad_answer =
      "The Vandu background service did not answer properly (connection closed). It may be an "
      "older version still running: quit Vandu from the tray icon and open it again.";
  const std::vector<AnswerCase> login = {
      {"ok", OkResponse{}, Screen::SignIn, std::nullopt, true},
      {"two-step", TotpRequiredResponse{}, Screen::TwoStep, std::nullopt, false},
      {"error", ErrorResponse{"Account locked"}, Screen::SignIn, "Account locked", false},
      {"another kind", FoldersResponse{{"x"}}, Screen::SignIn, std::nullopt, false},
      {"not running before any status", std::unexpected(std::string(kNotRunning)),
       Screen::ServiceDown, std::nullopt, false},
      {"a broken answer", std::unexpected(std::string("connection closed")), Screen::SignIn,
       bad_answer, false},
  };
  const std::vector<AnswerCase> command = {
      {"ok", OkResponse{}, Screen::Status, std::nullopt, true},
      {"error", ErrorResponse{"No folder"}, Screen::Account, "No folder", false},
      {"another kind", TotpRequiredResponse{}, Screen::Account, std::nullopt, false},
      {"a broken answer", std::unexpected(std::string("connection closed")), Screen::Account,
       bad_answer, false},
  };
  for (bool is_login : {true, false}) {
    for (const AnswerCase& c : is_login ? login : command) {
      SCOPED_TRACE(std::string(is_login ? "login: " : "command: ") + c.name);
      platform::FakeClock clock;
      ScriptedSink sink;
      CountingLauncher launcher;
      App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
      app.sign_in().password.assign("secret");
      app.sign_in().code.assign("123456");
      sink.fail(0, "not a status");  // the first poll is out of the way
      app.update();
      app.clear_error_line();
      if (is_login) {
        app.send_login(true);
      } else {
        app.show(Screen::Account);
        app.send_command(SetAutostartRequest{true});
      }
      const std::size_t sent = sink.sent.size();
      sink.channel->post({sink.sent.back().token, c.outcome});
      app.update();
      EXPECT_EQ(app.screen(), c.screen);
      EXPECT_EQ(app.error_line(), c.error_line);
      EXPECT_EQ(sink.sent.size(), sent + (c.polls ? 1 : 0));
      if (c.polls) {
        EXPECT_TRUE(sink.last_is<StatusRequest>());
      }
      if (is_login && c.polls) {
        EXPECT_TRUE(app.sign_in().password.empty());
        EXPECT_TRUE(app.sign_in().code.empty());
      }
    }
  }
}

TEST_F(AppTest, TheServiceGoneClosesTheWindowOnceAStatusHasArrived) {
  fail(0, kNotRunning);
  EXPECT_EQ(app().screen(), Screen::ServiceDown);
  EXPECT_FALSE(app().close_requested());

  // "Retry" starts the service first and waits; a second press finds it busy.
  app().retry_service();
  app().retry_service();
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_TRUE(sink_.sent[1].start_service_first);
  EXPECT_TRUE(app().busy());
  fail(1, kNotRunning);  // the service still does not answer
  EXPECT_EQ(app().screen(), Screen::ServiceDown);
  EXPECT_FALSE(app().busy());
  app().retry_service();
  reply(2, signed_out());
  EXPECT_EQ(app().screen(), Screen::SignIn);
  EXPECT_FALSE(app().busy());

  clock_.advance(milliseconds(1001));
  app().update();
  fail(3, kNotRunning);
  EXPECT_TRUE(app().close_requested());
  // A closing window sends nothing more.
  clock_.advance(milliseconds(5000));
  app().update();
  EXPECT_EQ(sink_.sent.size(), 4u);
  EXPECT_EQ(sink_.count<ShutdownRequest>(), 0u);
  EXPECT_EQ(launcher_.starts, 0);  // the sink, not the window, starts the service
}

// A service that is there but did not answer in time: the window says so, stays open and goes on
// polling, and a later status is taken as ever.
TEST_F(AppTest, AServiceThatDoesNotAnswerInTimeKeepsTheWindowOpenAndPolling) {
  start_with(signed_in("/s"));
  ASSERT_EQ(app().screen(), Screen::Status);
  for (std::size_t poll = 1; poll <= 3; ++poll) {
    clock_.advance(milliseconds(1001));
    app().update();
    ASSERT_EQ(sink_.sent.size(), poll + 1);
    ASSERT_TRUE(sink_.last_is<StatusRequest>());
    fail(poll, kNoAnswer);
    EXPECT_FALSE(app().close_requested());
    EXPECT_EQ(app().screen(), Screen::Status);
    EXPECT_THAT(app().error_line().value_or(""),
                ::testing::HasSubstr("(the Vandu background service did not answer)"));
  }
  // A sign-in whose answer did not come in time leaves the window as it was, too.
  app().show(Screen::SignIn);
  app().sign_in().password.assign("secret");
  app().submit_sign_in();
  fail(sink_.sent.size() - 1, kNoAnswer);
  EXPECT_FALSE(app().close_requested());
  EXPECT_FALSE(app().busy());

  clock_.advance(milliseconds(1001));
  app().update();
  ASSERT_TRUE(sink_.last_is<StatusRequest>());
  reply(sink_.sent.size() - 1, signed_in("/s"));
  EXPECT_EQ(app().screen(), Screen::Status);
  EXPECT_FALSE(app().close_requested());
}

struct CheckCase {
  const char* name;
  std::expected<Response, std::string> outcome;
  bool edit_before_answer;
  std::optional<MountRequest> mount;
  std::optional<std::string> error_line;
  bool pending;
};

TEST(AppFolderCheck, TheCheckedFolderIsMountedAndAStaleAnswerIsDropped) {
  const auto mount = [](bool confirmed) {
    return MountRequest{"/home/ann/Sync", SyncMode::DownloadOnly, {"Films"}, false, confirmed};
  };
  const std::vector<CheckCase> cases = {
      {"no problem, no warnings", FolderCheckResponse{}, false, mount(true), std::nullopt, false},
      {"a problem", FolderCheckResponse{"The folder is the data folder", {"w"}}, false,
       std::nullopt, "The folder is the data folder", false},
      {"warnings", FolderCheckResponse{std::nullopt, {"It is not empty"}}, false, std::nullopt,
       std::nullopt, true},
      {"a service without the check", ErrorResponse{"unknown"}, false, mount(false), std::nullopt,
       false},
      {"another kind", OkResponse{}, false, std::nullopt, std::nullopt, false},
      {"edited during the check", FolderCheckResponse{}, true, std::nullopt, std::nullopt, false},
      {"edited, then warnings", FolderCheckResponse{std::nullopt, {"It is not empty"}}, true,
       std::nullopt, std::nullopt, false},
      {"edited, then a service without the check", ErrorResponse{"unknown"}, true, std::nullopt,
       std::nullopt, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    ScriptedSink sink;
    CountingLauncher launcher;
    App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
    FolderSetup& setup = app.folder_setup();
    setup.local_folder = "/home/ann/Sync";
    setup.mode = SyncMode::DownloadOnly;
    setup.unticked = {"Films"};
    setup.pending_check = PendingCheck{{"old"}, "/home/ann/Sync", SyncMode::DownloadOnly};
    app.send_check_folder();
    EXPECT_EQ(sink.request<CheckFolderRequest>(1),
              (CheckFolderRequest{"/home/ann/Sync", SyncMode::DownloadOnly}));
    EXPECT_FALSE(setup.pending_check);
    EXPECT_TRUE(app.busy());
    if (c.edit_before_answer) {
      setup.local_folder = "/home/ann/Other";
    }
    sink.channel->post({sink.sent[1].token, c.outcome});
    app.update();
    EXPECT_EQ(app.error_line(), c.error_line);
    EXPECT_EQ(setup.pending_check.has_value(), c.pending);
    if (c.pending) {
      EXPECT_EQ(*setup.pending_check,
                (PendingCheck{{"It is not empty"}, "/home/ann/Sync", SyncMode::DownloadOnly}));
    }
    if (c.mount) {
      ASSERT_EQ(sink.sent.size(), 3u);
      EXPECT_EQ(sink.request<MountRequest>(2), *c.mount);
      EXPECT_TRUE(app.busy());
    } else {
      EXPECT_EQ(sink.sent.size(), 2u);
      EXPECT_FALSE(app.busy());
    }
  }
}

TEST(AppFolderCheck, TheMountBuilderLeavesNothingOutOfABackup) {
  FolderSetup setup;
  setup.unticked = {"A", "B/c"};
  setup.upload_new_only = true;
  EXPECT_EQ(mount_request(setup, "/f", SyncMode::BackupOnly, true),
            (MountRequest{"/f", SyncMode::BackupOnly, {}, true, true}));
  EXPECT_EQ(mount_request(setup, "/f", SyncMode::Sync, false),
            (MountRequest{"/f", SyncMode::Sync, {"A", "B/c"}, false, false}));
  EXPECT_EQ(mount_request(setup, "/f", SyncMode::DownloadOnly, true),
            (MountRequest{"/f", SyncMode::DownloadOnly, {"A", "B/c"}, false, true}));
}

TEST_F(AppTest, CommandsClearTheErrorLineAndOnlySomeMakeTheScreensWait) {
  struct Case {
    CommandRequest command;
    bool busy;
  };
  const std::vector<Case> cases = {
      {UnmountRequest{}, true},
      {ResolveGuardRequest{}, true},
      {AcceptDeletionsRequest{}, true},
      {SyncNowRequest{}, false},
      {PauseRequest{}, false},
      {ResumeRequest{}, false},
      {SetAutostartRequest{true}, false},
  };
  for (const Case& c : cases) {
    app().set_error_line("old");
    clock_.advance(milliseconds(10));
    app().send_command(c.command);
    SCOPED_TRACE(request_name(sink_.sent.back().request));
    EXPECT_FALSE(app().error_line());
    EXPECT_EQ(app().busy(), c.busy);
    reply(sink_.sent.size() - 1, ErrorResponse{"no"});
  }
  EXPECT_EQ(sink_.request<SetAutostartRequest>(sink_.sent.size() - 1).enabled, true);
  // Only "Sync now" records its time.
  ASSERT_TRUE(app().last_sync_now());
  EXPECT_EQ(*app().last_sync_now(), clock_.monotonic_now() - milliseconds(30));
}

TEST_F(AppTest, ThePasswordAndCodeAreWipedOnSuccessAndOnLeavingTheSignInScreens) {
  app().sign_in().email = "ann@example.com";
  app().sign_in().password.assign("secret");
  app().sign_in().code.assign("123456");
  app().show(Screen::TwoStep);
  app().show(Screen::SignIn);  // "Back" keeps them
  EXPECT_EQ(app().sign_in().password.view(), "secret");
  EXPECT_EQ(app().sign_in().code.view(), "123456");
  app().show(Screen::ServiceDown);
  EXPECT_TRUE(app().sign_in().password.empty());
  EXPECT_TRUE(app().sign_in().code.empty());
  EXPECT_EQ(app().sign_in().email, "ann@example.com");
}

TEST(AppTabs, StatusAndFilesToLeaveOutShowOnceAFolderIsSaved) {
  EXPECT_THAT(shown_tabs(false), ElementsAre(Screen::Folders, Screen::Account));
  EXPECT_THAT(shown_tabs(true),
              ElementsAre(Screen::Status, Screen::Folders, Screen::LeaveOut, Screen::Account));

  platform::FakeClock clock;
  ScriptedSink sink;
  CountingLauncher launcher;
  App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
  EXPECT_FALSE(app.folder_saved());
  sink.reply(0, signed_in());
  app.update();
  EXPECT_FALSE(app.folder_saved());
  EXPECT_EQ(page_title(app.screen(), app.folder_saved()), "Set up syncing");
  app.show(Screen::Account);
  clock.advance(milliseconds(1001));
  app.update();
  sink.reply(1, signed_in(std::nullopt, "/home/ann/Vandu"));
  app.update();
  EXPECT_TRUE(app.folder_saved());
  EXPECT_EQ(page_title(Screen::Folders, app.folder_saved()), "Folders");
}

TEST(AppVersion, AnOldServiceIsNamedOnlyWhileSignedIn) {
  struct Case {
    bool signed_in;
    std::string version;
    bool mismatch;
  };
  for (const Case& c : std::vector<Case>{{true, "0.1.1", false},
                                         {true, "0.1.0", true},
                                         {true, "", true},
                                         {false, "0.1.0", false},
                                         {false, "", false}}) {
    platform::FakeClock clock;
    ScriptedSink sink;
    CountingLauncher launcher;
    App app(AppServices{sink, clock, launcher, nullptr}, AppSettings{"https://a.test", "/f"});
    DaemonStatus status = c.signed_in ? signed_in() : signed_out();
    status.daemon_version = c.version;
    sink.reply(0, status);
    app.update();
    EXPECT_EQ(app.daemon_version_mismatch(), c.mismatch) << c.signed_in << " " << c.version;
  }
}

TEST_F(AppTest, FolderListingsFillTheTreeAndReopenTheFoldersTheUserHadOpened) {
  FolderSetup& setup = app().folder_setup();
  setup.expanded = {"Photos", "Photos/2024"};
  app().request_top_folders_if_missing();
  EXPECT_TRUE(setup.root_requested);
  EXPECT_EQ(sink_.request<ListFoldersRequest>(1).path, "");
  app().request_top_folders_if_missing();  // once only
  EXPECT_EQ(sink_.sent.size(), 2u);
  reply(1, FoldersResponse{{"Photos", "Work"}});
  ASSERT_TRUE(setup.folder_tree);
  EXPECT_FALSE(setup.root_requested);
  ASSERT_EQ(setup.folder_tree->size(), 2u);
  const FolderNode& photos = (*setup.folder_tree)[0];
  EXPECT_EQ(photos.path, "Photos");
  EXPECT_TRUE(photos.expanded);
  EXPECT_TRUE(photos.loading);
  EXPECT_FALSE((*setup.folder_tree)[1].expanded);
  EXPECT_EQ(sink_.request<ListFoldersRequest>(2).path, "Photos");

  reply(2, FoldersResponse{{"2023", "2024"}});
  EXPECT_FALSE(photos.loading);
  ASSERT_TRUE(photos.children);
  EXPECT_EQ((*photos.children)[1].path, "Photos/2024");
  EXPECT_EQ(sink_.request<ListFoldersRequest>(3).path, "Photos/2024");
  reply(3, ErrorResponse{"The folder is gone"});
  const FolderNode* year = find_tree_node(*setup.folder_tree, "Photos/2024");
  ASSERT_NE(year, nullptr);
  EXPECT_EQ(year->error, "The folder is gone");
  EXPECT_FALSE(year->loading);
  EXPECT_EQ(find_tree_node(*setup.folder_tree, "Photos/2024/x"), nullptr);  // not yet listed
  EXPECT_EQ(find_tree_node(*setup.folder_tree, "Nope"), nullptr);

  // An answer for a folder no longer in the tree is dropped; a top-level error waits for "Retry".
  app().request_subfolders((*setup.folder_tree)[1]);
  setup.forget_folder_tree();
  reply(4, FoldersResponse{{"x"}});
  EXPECT_FALSE(setup.folder_tree);
  app().request_top_folders_if_missing();
  reply(5, ErrorResponse{"Not signed in"});
  EXPECT_EQ(setup.root_error, "Not signed in");
  EXPECT_FALSE(setup.folder_tree);
  EXPECT_FALSE(app().error_line());
  app().request_top_folders_if_missing();  // not until "Retry"
  EXPECT_EQ(sink_.sent.size(), 6u);
}

TEST_F(AppTest, AnswersAfterTheWindowHasGoneAreDropped) {
  const auto channel = sink_.channel;
  app_.reset();
  channel->post({1, OkResponse{}});
  EXPECT_TRUE(channel->take_all().empty());
}

TEST(FramePacerTest, WaitsForTheDueFrameOnceTheFramesAfterInputAreDrawn) {
  platform::FakeClock clock;
  const platform::MonoTime now = clock.monotonic_now();
  const platform::MonoTime due = now + milliseconds(300);
  FramePacer pacer;
  // The first frames lay the window out without waiting.
  for (int i = 0; i < 1 + kSettleFrames; ++i) {
    EXPECT_EQ(pacer.wait_before_frame(now, due).count(), 0) << i;
    pacer.frame_drawn();
  }
  EXPECT_DOUBLE_EQ(pacer.wait_before_frame(now, due).count(), 0.3);
  EXPECT_EQ(pacer.wait_before_frame(due + milliseconds(5), due).count(), 0);  // overdue

  pacer.note_input();
  for (int i = 0; i < 1 + kSettleFrames; ++i) {
    EXPECT_EQ(pacer.wait_before_frame(now, due).count(), 0) << i;
    pacer.frame_drawn();
  }
  EXPECT_GT(pacer.wait_before_frame(now, due).count(), 0);
}

TEST(FramePacerTest, AFrameThatLooksLikeTheOneShownIsNotPresentedAgain) {
  FramePacer pacer;
  EXPECT_TRUE(pacer.should_present(7));  // the first picture
  EXPECT_FALSE(pacer.should_present(7));
  EXPECT_TRUE(pacer.should_present(8));
  EXPECT_FALSE(pacer.should_present(8));
  pacer.note_repaint();  // exposed or resized: the same picture is shown again, once
  EXPECT_TRUE(pacer.should_present(8));
  EXPECT_FALSE(pacer.should_present(8));
  EXPECT_TRUE(pacer.should_present(7));
}

}  // namespace
}  // namespace vandu::ui
