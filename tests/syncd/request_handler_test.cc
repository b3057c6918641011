// Every pipe request carried out by the service, through the real socket server and client,
// against a test server: one script of requests in the order a user would make them, each row
// with its exact reply, its log line and what it leaves in the shared state and on disk.
#include "syncd/request_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/session/remote_nodes.h"
#include "desktop/pipe_client.h"
#include "syncd/pipe_server.h"
#include "syncd/remembered_device.h"
#include "syncd/sign_in_request.h"
#include "tests/support/folder_identity_printer.h"
#include "tests/support/test_server.h"
#include "tests/syncd/service_fixture.h"

namespace vandu {
namespace {

using ::testing::HasSubstr;

// How many requests of `method` and `path` the server's log holds.
int requests(testing::ScopedTestServer& server, std::string_view method, std::string_view path) {
  // Each log entry adds 1 only when both fields match exactly, because the bool result of the two
  // comparisons is added to the count as 0 or 1.
  int count = 0;
  for (const Json& entry : server.log()) {
    count += entry.at("method") == method && entry.at("path") == path;
  }
  return count;
}

// The ServiceFixture base supplies folders, clock, log and state. It is built before the members
// here and destroyed after them, so whatever the members hold from it stays valid for their whole
// life.
struct RequestTest : ::testing::Test, testing::ServiceFixture {
  RequestTest() {
    EXPECT_TRUE(server.create_account("ann@example.com", "ann's password"));
    // Bob's account carries the code 123456, so a sign-in to it needs a second step, while Ann's
    // needs the password alone.
    EXPECT_TRUE(server.create_account("bob@example.com", "bob's password", kKdfPbkdf2, 1000,
                                      std::string("123456")));
    std::filesystem::create_directories(folders.tmp / "config");
    // The name and the environment must match those in send(), or the client would look for
    // another pipe.
    auto listener = open_pipe_listener(folders.env, "vandu-test-pipe");
    EXPECT_TRUE(listener) << listener.error().text();
    // The handler reads `service`, and through it the fixture's state, while the test thread waits
    // in send() for the reply. The uid handed over is that of the test process, which is also the
    // client's.
    pipe = std::make_unique<PipeServer>(
        std::move(*listener),
        [this](Request request) { return handle_request(service, std::move(request)); }, log,
        getuid());
    pipe->start();
  }
  // The pipe stops first, so that no late request can start another runner. The runners are then
  // joined here, not just in the base destructor, because that one runs after `server` and the
  // other members are gone.
  ~RequestTest() {
    pipe->stop();
    stop_runners();
  }

  // A failed exchange is recorded as a test failure and turned into an ErrorResponse, so the
  // caller still gets a Response to compare and the script goes on with its next step.
  Response send(const Request& request) {
    auto reply = send_request("vandu-test-pipe", request, folders.env);
    EXPECT_TRUE(reply) << reply.error().text();
    return reply ? *reply : Response{ErrorResponse{"no reply: " + reply.error().text()}};
  }
  // Asks over the same pipe as any other request, so the checks see what a client would see. A
  // reply of another type counts as a failure and gives a default DaemonStatus, which keeps
  // std::get from throwing.
  DaemonStatus status() {
    const Response reply = send(StatusRequest{});
    EXPECT_TRUE(std::holds_alternative<DaemonStatus>(reply));
    return std::holds_alternative<DaemonStatus>(reply) ? std::get<DaemonStatus>(reply)
                                                       : DaemonStatus{};
  }
  LoginRequest login(std::string server_url, std::string email, std::string password,
                     std::optional<std::string> code = std::nullopt, bool remember = true) {
    return LoginRequest(std::move(server_url), std::move(email), std::move(password),
                        std::move(code), remember);
  }
  // Looks just at whether the file exists; its content is not read.
  bool device_remembered() const { return std::filesystem::exists(device_file_path(folders.env)); }

  testing::ScopedTestServer server;
  // The entry lives under the temporary config folder and names a fixed program path, so
  // set_autostart never touches the real session of the user who runs the tests.
  AutostartEntry autostart{
      folders.tmp / "config/autostart/vandu-syncd.desktop", [] {
        return std::expected<std::filesystem::path, platform::OsError>("/opt/vandu/vandu-syncd");
      }};
  BookmarkPins pins{folders.tmp / "config/gtk-3.0/bookmarks", [](std::string_view) {}};
  // With a null keyring the remembered sign-in is kept without the desktop's Secret Service, so
  // the test does not depend on one.
  DeviceProtection protection{folders.env, nullptr};
  // Built from the three members above, so it has to be declared after them; `pipe` comes last
  // because its handler uses this one.
  Service service{state, autostart, pins, protection};
  std::unique_ptr<PipeServer> pipe;
};

// One step of the script: what is sent, the reply, the log line it leaves (a prefix; none: not
// looked at) and a look at what it changed.
struct Step {
  std::string label;
  // A function and not a ready request, since it runs just before the sending: it can clear the
  // server's log or put a file in the way at that moment.
  std::function<Request()> request;
  std::optional<Response> reply;  // none: looked at by `check`
  // Searched for in the whole log so far, not in the newest line alone, so the text has to be one
  // that no earlier step has already written.
  std::optional<std::string> log_line = std::nullopt;
  std::function<void()> check = [] {};
};

TEST_F(RequestTest, EveryRequestWithItsRepliesAndTexts) {
  const platform::testing::TempFolder chosen;
  std::ofstream(chosen / "already-there.txt") << "x";
  const std::string url = server.base_url();
  const std::string bookmarks = (folders.tmp / "config/gtk-3.0/bookmarks").string();
  std::string token;
  Response last_reply;

  const std::vector<Step> steps = {
      {"list_folders without a sign-in", [] { return ListFoldersRequest{""}; },
       ErrorResponse{"log in first"}},
      {"mount without a sign-in",
       [&] {
         return MountRequest{chosen.path().string(), SyncMode::Sync, {}, false, true};
       },
       ErrorResponse{"log in first"}},
      {"a wrong password", [&] { return login(url, "ann@example.com", "wrong"); },
       ErrorResponse{"Wrong email or password."},
       "login failed for ann@example.com: ", [&] { EXPECT_FALSE(state.session.get()); }},
      {"an address that is not https: nothing is sent",
       [&] {
         EXPECT_TRUE(server.clear_log());
         return login("http://api.vandu.example", "ann@example.com", "ann's password");
       },
       ErrorResponse{"the server address must use https (plain http is allowed only for "
                     "127.0.0.1, [::1] and localhost)"},
       "login failed for ann@example.com: the server address must use https",
       [&] {
         EXPECT_EQ(server.log().size(), 0u);
         EXPECT_FALSE(device_remembered());
         EXPECT_EQ(state.server.get(), "https://api.vandu.example");
       }},
      {"an account with a two-step code, without one",
       [&] { return login(url, "bob@example.com", "bob's password"); }, TotpRequiredResponse{}},
      {"a wrong code", [&] { return login(url, "bob@example.com", "bob's password", "000000"); },
       ErrorResponse{"That code was not accepted. Check the time on your phone and try again."}},
      {"sync_now without a runner", [] { return SyncNowRequest{}; },
       ErrorResponse{"Nothing is syncing right now."}},
      {"resolve_guard without a runner", [] { return ResolveGuardRequest{}; },
       ErrorResponse{"nothing is syncing right now"}},
      {"accept_deletions without a runner", [] { return AcceptDeletionsRequest{}; },
       ErrorResponse{"nothing is syncing right now"}},
      {"the right password, remembered",
       [&] { return login(url, "ann@example.com", "ann's password"); }, OkResponse{},
       "logged in as ann@example.com (remember=true)",
       [&] {
         const SessionRef session = state.session.get();
         ASSERT_TRUE(session);
         token = session->client().token.value_or("");
         EXPECT_TRUE(device_remembered());
         EXPECT_EQ(state.server.get(), url);
         const DaemonStatus now = status();
         EXPECT_EQ(now.logged_in_as, "ann@example.com");
         EXPECT_TRUE(now.remembered);
         EXPECT_EQ(now.plan_name, "Free");
       }},
      {"list_folders at the top", [] { return ListFoldersRequest{""}; }, FoldersResponse{{}}},
      {"check_folder of the whole file system",
       [] {
         return CheckFolderRequest{"/", SyncMode::Sync};
       },
       FolderCheckResponse{"A whole drive can't be synced. Choose (or create) a folder on it, for "
                           "example a \"Vandu\" folder.",
                           {}}},
      {"mount of a refused folder",
       [] {
         return MountRequest{"/etc", SyncMode::Sync, {}, false, false};
       },
       ErrorResponse{"/etc is a system or program folder and can't be synced. Choose another "
                     "folder."},
       "refused to sync /etc: "},
      {"mount of a folder with files, not confirmed",
       [&] {
         return MountRequest{chosen.path().string(), SyncMode::Sync, {}, false, false};
       },
       std::nullopt, std::nullopt,
       [&] {
         ASSERT_TRUE(std::holds_alternative<ErrorResponse>(last_reply));
         EXPECT_THAT(std::get<ErrorResponse>(last_reply).message,
                     ::testing::EndsWith(" Confirm in the Vandu window to go ahead."));
         EXPECT_FALSE(state.settings.get().local_path);
         EXPECT_FALSE(has_runner());
       }},
      {"the same mount confirmed, with white space around the path",
       [&] {
         return MountRequest{
             "  " + chosen.path().string() + " ", SyncMode::Sync, {"Old"}, false, true};
       },
       OkResponse{}, std::nullopt,
       [&] {
         const Settings saved = state.settings.get();
         EXPECT_EQ(saved.local_path, chosen.path().string());
         EXPECT_EQ(saved.account, "ann@example.com");
         EXPECT_EQ(saved.excluded, std::vector<std::string>{"Old"});
         EXPECT_EQ(saved.folder_identity, platform::folder_identity(chosen.path()).value());
         EXPECT_TRUE(saved.enabled);
         EXPECT_TRUE(has_runner());
         EXPECT_TRUE(testing::eventually([&] {
           return testing::slurp(bookmarks).find(chosen.path().filename().string()) !=
                  std::string::npos;
         }));
         EXPECT_EQ(status().syncing_path, chosen.path().string());
       }},
      {"sync_now", [] { return SyncNowRequest{}; }, OkResponse{}},
      {"resolve_guard", [] { return ResolveGuardRequest{}; }, OkResponse{},
       "safety guard resolved: restoring missing items from the server"},
      {"accept_deletions", [] { return AcceptDeletionsRequest{}; }, OkResponse{},
       "mass delete confirmed by the user: moving the missing items to the web trash"},
      {"pause", [] { return PauseRequest{}; }, OkResponse{}, "syncing paused by the user",
       [&] { EXPECT_TRUE(status().paused); }},
      {"sync_now while paused", [] { return SyncNowRequest{}; },
       ErrorResponse{"Syncing is paused. Resume it first."}},
      {"resume", [] { return ResumeRequest{}; }, OkResponse{}, "syncing resumed by the user",
       [&] { EXPECT_FALSE(status().paused); }},
      {"set_autostart on", [] { return SetAutostartRequest{true}; }, OkResponse{},
       "start at sign-in: true",
       [&] {
         EXPECT_TRUE(autostart.is_enabled());
         EXPECT_TRUE(status().autostart);
       }},
      {"set_autostart off", [] { return SetAutostartRequest{false}; }, OkResponse{},
       "start at sign-in: false",
       [&] {
         EXPECT_FALSE(autostart.is_enabled());
         EXPECT_FALSE(status().autostart);
       }},
      {"set_autostart when the entry cannot be written",
       [&] {
         std::filesystem::remove_all(folders.tmp / "config/autostart");
         std::ofstream(folders.tmp / "config/autostart") << "a file in the way";
         return SetAutostartRequest{true};
       },
       std::nullopt, std::nullopt,
       [&] {
         ASSERT_TRUE(std::holds_alternative<ErrorResponse>(last_reply));
         EXPECT_THAT(std::get<ErrorResponse>(last_reply).message,
                     ::testing::StartsWith("could not change the setting: "));
         EXPECT_FALSE(status().autostart);
         std::filesystem::remove(folders.tmp / "config/autostart");
       }},
      {"unmount", [] { return UnmountRequest{}; }, OkResponse{}, "sync stop requested",
       [&] {
         const Settings saved = state.settings.get();
         EXPECT_FALSE(saved.enabled);
         EXPECT_EQ(saved.local_path, chosen.path().string());
         EXPECT_FALSE(has_runner());
       }},
      {"logout: here and on the server",
       [&] {
         EXPECT_TRUE(server.clear_log());
         return LogoutRequest{};
       },
       OkResponse{}, "signed out, forgot device",
       [&] {
         EXPECT_FALSE(state.session.get());
         EXPECT_FALSE(device_remembered());
         EXPECT_FALSE(state.account.get());
         EXPECT_EQ(requests(server, "POST", "/api/v1/auth/logout"), 1);
         const ApiClient stale = new_api_client_with_token(url, token);
         const ApiSession old(stale, "ann@example.com", Key32());
         auto account = fetch_account(old);
         ASSERT_FALSE(account);
         EXPECT_TRUE(account.error().is_server(401));
       }},
      {"status", [] { return StatusRequest{}; }, std::nullopt, std::nullopt,
       [&] { EXPECT_FALSE(status().logged_in_as); }},
      {"shutdown", [] { return ShutdownRequest{}; }, OkResponse{}, std::nullopt,
       [&] { EXPECT_TRUE(state.quit.get()); }},
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    const Response reply = send(step.request());
    if (step.reply) {
      EXPECT_EQ(response_text(reply), response_text(*step.reply));
    }
    last_reply = reply;
    if (step.log_line) {
      EXPECT_THAT(log_text(), HasSubstr("] " + *step.log_line));
    }
    step.check();
  }
}

TEST_F(RequestTest, AWarnedMountAsksForConfirmationWithTheWarningsAndChangesNothing) {
  const platform::testing::TempFolder chosen;
  std::ofstream(chosen / "a.txt") << "x";
  // Without a session the mount would answer "log in first" and never get as far as the warnings.
  ASSERT_EQ(response_text(send(login(server.base_url(), "ann@example.com", "ann's password"))),
            response_text(OkResponse{}));
  const Response checked = send(CheckFolderRequest{chosen.path().string(), SyncMode::Sync});
  ASSERT_TRUE(std::holds_alternative<FolderCheckResponse>(checked));
  const auto& warnings = std::get<FolderCheckResponse>(checked).warnings;
  // An ASSERT, because warnings[0] is read below, and the expected message is built from exactly
  // one warning.
  ASSERT_EQ(warnings.size(), 1u);

  const Response refused =
      send(MountRequest{chosen.path().string(), SyncMode::Sync, {}, false, false});
  EXPECT_EQ(
      response_text(refused),
      response_text(ErrorResponse{warnings[0] + " Confirm in the Vandu window to go ahead."}));
  EXPECT_FALSE(state.settings.get().local_path);
}

TEST_F(RequestTest, AMountOfALinkSavesTheFolderItNamesWithThatFoldersIdentity) {
  const platform::testing::TempFolder top;
  std::filesystem::create_directory(top / "Real");
  std::filesystem::create_directory_symlink(top / "Real", top / "Link");
  ASSERT_EQ(response_text(send(login(server.base_url(), "ann@example.com", "ann's password"))),
            response_text(OkResponse{}));
  ASSERT_EQ(
      response_text(send(MountRequest{(top / "Link").string(), SyncMode::Sync, {}, false, true})),
      response_text(OkResponse{}));
  const Settings saved = state.settings.get();
  EXPECT_EQ(saved.local_path, (top / "Real").string());
  EXPECT_EQ(saved.folder_identity, platform::folder_identity(top / "Real").value());
  EXPECT_EQ(status().syncing_path, (top / "Real").string());

  // A folder still to be made has no identity until its first pass.
  ASSERT_EQ(
      response_text(send(MountRequest{(top / "New").string(), SyncMode::Sync, {}, false, true})),
      response_text(OkResponse{}));
  EXPECT_EQ(state.settings.get().folder_identity, std::nullopt);
}

TEST_F(RequestTest, ALoginWithoutRememberForgetsAnOlderRememberedSignIn) {
  // `remember` is true by default here, so this sign-in leaves the device file that the second one
  // has to remove.
  ASSERT_EQ(response_text(send(login(server.base_url(), "ann@example.com", "ann's password"))),
            response_text(OkResponse{}));
  ASSERT_TRUE(device_remembered());
  ASSERT_EQ(response_text(send(
                login(server.base_url(), "bob@example.com", "bob's password", "123456", false))),
            response_text(OkResponse{}));
  // Not writing a new file would not be enough: Ann's older one has to go, or the next start could
  // bring her sign-in back. Bob's session itself stays active, as the status shows.
  EXPECT_FALSE(device_remembered());
  EXPECT_FALSE(status().remembered);
  EXPECT_EQ(status().logged_in_as, "bob@example.com");
}

TEST(LoginErrorTextTest, EachSignInErrorHasTheWindowsText) {
  struct Case {
    SessionError error;
    std::string text;
  };
  // The error code picks the text, not the HTTP status: two 401 answers give different texts, and
  // the server's "x" is not shown. For account_suspended the server's own message is used, and
  // when it is empty the code appears in a general sentence. A BadTotp found without a server
  // answer reads the same as the server's bad_totp.
  const std::vector<Case> cases = {
      {SessionError::from_api(ApiError::transport("connection refused")),
       "Can't reach Vandu. Check your internet connection and try again."},
      {SessionError::from_api(ApiError::server(401, "bad_totp", "x")),
       "That code was not accepted. Check the time on your phone and try again."},
      {SessionError::from_api(ApiError::server(401, "bad_credentials", "x")),
       "Wrong email or password."},
      {SessionError::from_api(ApiError::server(429, "rate_limited", "")),
       "Too many attempts. Wait a few minutes and try again."},
      {SessionError::from_api(ApiError::server(403, "not_verified", "")),
       "Confirm your email address first (see the email we sent you)."},
      {SessionError::from_api(ApiError::server(403, "email_unverified", "")),
       "Confirm your email address first (see the email we sent you)."},
      {SessionError::from_api(ApiError::server(403, "account_suspended", "Call us.")), "Call us."},
      {SessionError::from_api(ApiError::server(403, "account_suspended", "")),
       "Vandu could not sign you in (account_suspended)."},
      {SessionError::of(SessionError::Kind::BadTotp),
       "That code was not accepted. Check the time on your phone and try again."},
      {SessionError::from_api(ApiError::bad_shape("no token")),
       "unexpected response shape: no token"},
      {SessionError::unsupported_kdf("scrypt"), "unsupported kdf: scrypt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login_error_text(c.error), c.text);
  }
}

}  // namespace
}  // namespace vandu
