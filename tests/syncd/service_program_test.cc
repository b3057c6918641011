// The real vandu-syncd program, each test in a world of its own (HOME and the XDG folders in a
// fresh folder, a pipe name of its own), against a test server, driven through the pipe client
// as the window drives it: the refusals of a first sign-in and a first folder, a whole journey
// of syncing both ways, pausing and signing out, a restart that restores the remembered sign-in,
// one service per user, the limit of open files it raises, a socket left by a killed service,
// the hand-over from an older service, and --uninstall with and without --remove-data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "core/upload/upload.h"
#include "desktop/instance_id.h"
#include "desktop/pipe_name.h"
#include "syncd/pipe_server.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "tests/syncd/service_process.h"

namespace vandu {
namespace {

using ::testing::EndsWith;
using testing::eventually_true;
using ::testing::HasSubstr;
using testing::ServiceProcess;
using testing::ServiceWorld;

// The limit handed to each ServiceProcess::wait here, so that a process which never ends fails its
// test rather than blocking the run.
constexpr auto kEnd = std::chrono::seconds(30);

// The requests of the server's log as "METHOD path" (with "+auth" when a token came along).
std::vector<std::string> requests_seen(testing::ScopedTestServer& server) {
  std::vector<std::string> seen;
  for (const Json& entry : server.log()) {
    // A request for the account record made with a token becomes "GET /api/v1/me +auth"; without
    // one the text ends at the path.
    seen.push_back(entry.at("method").get<std::string>() + " " +
                   entry.at("path").get<std::string>() +
                   (entry.at("auth").get<bool>() ? " +auth" : ""));
  }
  return seen;
}

// The whole text has to match, so a request that carried a token is found only with its " +auth"
// suffix. The log is read once, without waiting: the request must already have reached the server.
bool saw(testing::ScopedTestServer& server, std::string_view request) {
  const std::vector<std::string> seen = requests_seen(server);
  return std::find(seen.begin(), seen.end(), request) != seen.end();
}

// The fixture leaves starting the service to each test, because some must first change what the
// process inherits, its world or its arguments. The requests go through world.ask, the process is
// followed through service, and web() looks at the same account from outside.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.create_account("ann@example.com", "ann's password")); }

  // Starts the service and waits until it answers.
  void start() {
    // The new process is created before the old handle is let go, so a test that starts twice must
    // end the first service beforehand. Otherwise the new one would find it running and quit.
    service = std::make_unique<ServiceProcess>(world);
    // The first status reply is the sign of readiness that later calls rely on, since ask() tries
    // just once. A fatal failure here leaves start() only; the test's body goes on.
    ASSERT_TRUE(eventually_true([&] { return world.ask(StatusRequest{}).has_value(); }))
        << testing::slurp(world.errors());
  }
  // A missing reply fails the test, yet an ErrorResponse is still returned, so callers can compare
  // its text without checking for an empty value.
  Response ask(const Request& request) {
    auto reply = world.ask(request);
    EXPECT_TRUE(reply) << "no answer to " << request_name(request);
    return reply ? *reply : Response{ErrorResponse{"no answer"}};
  }
  std::string ask_text(const Request& request) { return response_text(ask(request)); }
  // A reply of another kind gives a default DaemonStatus, which keeps std::get from throwing.
  DaemonStatus status() {
    const Response reply = ask(StatusRequest{});
    return std::holds_alternative<DaemonStatus>(reply) ? std::get<DaemonStatus>(reply)
                                                       : DaemonStatus{};
  }
  // With remember set, the service keeps the sign-in in device.dat; the restart and uninstall
  // tests depend on that default.
  void sign_in(bool remember = true) {
    ASSERT_EQ(ask_text(LoginRequest(server.base_url(), "ann@example.com", "ann's password",
                                    std::nullopt, remember)),
              response_text(OkResponse{}));
  }
  // Callers create the folder first. The last argument is what lets a folder with files in it
  // through: the refusal table sends the same request with false and is told of the 1 file inside.
  void mount(const std::filesystem::path& folder) {
    ASSERT_EQ(ask_text(MountRequest{folder.string(), SyncMode::Sync, {}, false, true}),
              response_text(OkResponse{}));
  }
  // The OK arrives while the process is still running, so the exit is waited for separately. Both
  // checks are non-fatal, so the wait takes place even after an unexpected answer.
  void shut_down() {
    EXPECT_EQ(ask_text(ShutdownRequest{}), response_text(OkResponse{}));
    EXPECT_EQ(service->wait(kEnd), 0);
  }

  // The test's own sign-in, to look at the account's files and add some as the web would.
  SessionRef web() {
    // Signs in on first use and keeps the session. It has a token of its own, so signing the
    // service out does not end it.
    if (!web_) {
      auto session = session_login(server.base_url(), "ann@example.com", "ann's password",
                                   device_name("web"), std::nullopt);
      EXPECT_TRUE(session);
      web_ = session ? *session : nullptr;
    }
    return web_;
  }
  // Looks only at the top level of the account and skips nodes whose name cannot be read. A failed
  // listing gives an empty list, so a polling caller simply tries again.
  std::vector<std::string> web_names() {
    std::vector<std::string> names;
    auto children = list_children(*web(), "root");
    if (children) {
      for (const Node& node : *children) {
        if (auto name = node_meta(*web(), node.meta)) {
          names.push_back(*name);
        }
      }
    }
    return names;
  }
  bool on_the_web(const std::string& name) {
    const std::vector<std::string> names = web_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Members are destroyed from the bottom up: the process handle goes before the world and its
  // folder, and the server goes last. The world is built from base.path(), so base has to stay
  // above it.
  testing::ScopedTestServer server;
  platform::testing::TempFolder base;
  ServiceWorld world{base.path()};
  std::unique_ptr<ServiceProcess> service;
  SessionRef web_;
};

TEST_F(ServiceProgramTest, TheRefusalsOfAFirstSignInAndAFirstFolder) {
  // Bob's account needs a second factor. His password alone brings the request for a code,
  // "000000" is refused and "123456" signs him in.
  ASSERT_TRUE(server.create_account("bob@example.com", "bob's password", kKdfPbkdf2, 1000,
                                    std::string("123456")));
  start();
  const std::filesystem::path folder = world.home() / "Vandu";
  std::filesystem::create_directories(folder);
  // One file is enough to make the folder count as not empty, which the mount near the end of the
  // table is refused for.
  std::ofstream(folder / "already-here.txt") << "x";

  struct Row {
    Request request;
    std::string reply;  // a prefix of the reply's text
  };
  // The rows run in this order against one service and build on each other: "log in first" holds
  // only until Bob's sign-in with the right code, and the folder refusals can be reached only
  // after it. Two replies stop in the middle of the JSON message, leaving the rest of the wording
  // open.
  const std::vector<Row> rows = {
      {MountRequest{folder.string(), SyncMode::Sync, {}, false, true},
       response_text(ErrorResponse{"log in first"})},
      {ListFoldersRequest{""}, response_text(ErrorResponse{"log in first"})},
      {LoginRequest(server.base_url(), "ann@example.com", "wrong", std::nullopt, true),
       response_text(ErrorResponse{"Wrong email or password."})},
      {LoginRequest("http://api.vandu.example", "ann@example.com", "ann's password", std::nullopt,
                    true),
       R"({"result":"error","message":"the server address must use https)"},
      {LoginRequest(server.base_url(), "bob@example.com", "bob's password", std::nullopt, true),
       response_text(TotpRequiredResponse{})},
      {LoginRequest(server.base_url(), "bob@example.com", "bob's password", "000000", true),
       response_text(ErrorResponse{
           "That code was not accepted. Check the time on your phone and try again."})},
      {SyncNowRequest{}, response_text(ErrorResponse{"Nothing is syncing right now."})},
      {ResolveGuardRequest{}, response_text(ErrorResponse{"nothing is syncing right now"})},
      {AcceptDeletionsRequest{}, response_text(ErrorResponse{"nothing is syncing right now"})},
      {LoginRequest(server.base_url(), "bob@example.com", "bob's password", "123456", false),
       response_text(OkResponse{})},
      {ListFoldersRequest{""}, response_text(FoldersResponse{})},
      {MountRequest{"/usr", SyncMode::Sync, {}, false, true},
       response_text(ErrorResponse{
           "/usr is a system or program folder and can't be synced. Choose another folder."})},
      {MountRequest{folder.string(), SyncMode::Sync, {}, false, false},
       R"({"result":"error","message":"This folder already has 1 file)"},
      {SetAutostartRequest{true}, response_text(OkResponse{})},
      {SetAutostartRequest{false}, response_text(OkResponse{})},
      {UnmountRequest{}, response_text(OkResponse{})},
  };
  // The trace names the request at fault, and the check is non-fatal, so one wrong reply does not
  // hide those after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(request_text(row.request).substr(0, 60));
    EXPECT_THAT(ask_text(row.request), ::testing::StartsWith(row.reply));
  }
  // The refused address was never asked, and no sign-in was remembered.
  EXPECT_FALSE(std::filesystem::exists(world.data() / "device.dat"));
  EXPECT_FALSE(status().saved_path);
  EXPECT_TRUE(
      world.logged("login failed for ann@example.com: the server address must use https "
                   "(plain http is allowed only for 127.0.0.1, [::1] and localhost)"));
  shut_down();
}

TEST_F(ServiceProgramTest, AWholeJourneyFromSignInToSignOut) {
  start();
  EXPECT_TRUE(world.logged("syncd starting"));
  // The tray is tried independently of the first answer, so the line may come later than start()
  // returns. The search ends at the colon because the reason after it can differ.
  EXPECT_TRUE(eventually_true(
      [&] { return world.log_text().find("] no tray available: ") != std::string::npos; }));
  sign_in();
  const std::filesystem::path folder = world.home() / "Vandu";
  std::filesystem::create_directories(folder);
  mount(folder);
  // Read once, without polling: the mount must have set the path by the time it answers OK.
  EXPECT_EQ(status().syncing_path, folder.string());

  // A file saved in the folder goes to the web; one added on the web comes down.
  std::ofstream(folder / "from-here.txt") << "written on this computer";
  EXPECT_TRUE(eventually_true([&] { return on_the_web("from-here.txt"); }));
  const platform::testing::TempFolder elsewhere;
  std::ofstream(elsewhere / "from-the-web.txt") << "added on the web";
  ASSERT_TRUE(upload_file(*web(), std::nullopt, elsewhere / "from-the-web.txt"));
  EXPECT_EQ(ask_text(SyncNowRequest{}), response_text(OkResponse{}));
  EXPECT_TRUE(
      eventually_true([&] { return std::filesystem::exists(folder / "from-the-web.txt"); }));
  // The content is read as soon as the name exists, so a download may appear under its final name
  // only when it is complete.
  EXPECT_EQ(testing::slurp(folder / "from-the-web.txt"), "added on the web");

  // Paused, the service asks the server nothing about the folder; resumed, it catches up.
  EXPECT_EQ(ask_text(PauseRequest{}), response_text(OkResponse{}));
  EXPECT_TRUE(status().paused);
  // Asking for a sync by hand does not override the pause; it is refused with a message of its
  // own.
  EXPECT_EQ(ask_text(SyncNowRequest{}),
            response_text(ErrorResponse{"Syncing is paused. Resume it first."}));
  // A pass that had begun before the pause ends first.
  EXPECT_TRUE(eventually_true([&] { return !status().progress; }));
  // Cleared only after the running pass has ended, or its requests would be taken for requests
  // made during the pause.
  ASSERT_TRUE(server.clear_log());
  std::ofstream(folder / "while-paused.txt") << "saved during the pause";
  // That nothing happens cannot be polled for, so the service gets a fixed time in which it could
  // have noticed the new file.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Requests for the account record are allowed, as they do not concern the folder. The log has to
  // be read before on_the_web() below, which lists the account through the same server and would
  // add requests of its own.
  for (const std::string& request : requests_seen(server)) {
    EXPECT_THAT(request, HasSubstr("/api/v1/me")) << "asked while paused";
  }
  EXPECT_FALSE(on_the_web("while-paused.txt"));
  EXPECT_EQ(ask_text(ResumeRequest{}), response_text(OkResponse{}));
  // Nothing touches the file after the resume, so the service has to find by itself what was saved
  // in the meantime.
  EXPECT_TRUE(eventually_true([&] { return on_the_web("while-paused.txt"); }));

  // Signing out ends the token on the server too.
  ASSERT_TRUE(server.clear_log());
  EXPECT_EQ(ask_text(LogoutRequest{}), response_text(OkResponse{}));
  // Checked without waiting, so the server must have been told before the service answers OK. The
  // suffix shows that the token went along.
  EXPECT_TRUE(saw(server, "POST /api/v1/auth/logout +auth"));
  const DaemonStatus after = status();
  EXPECT_FALSE(after.logged_in_as);
  EXPECT_FALSE(after.syncing_path);
  EXPECT_FALSE(std::filesystem::exists(world.data() / "device.dat"));
  EXPECT_TRUE(world.logged("signed out, forgot device"));

  shut_down();
  // The process has exited, so the log is final, and nothing may be written after this line.
  EXPECT_THAT(world.log_text(), EndsWith("] shutting down\n"));
}

TEST_F(ServiceProgramTest, ARestartRestoresTheRememberedSignInAndResumesTheFolder) {
  start();
  sign_in();
  const std::filesystem::path folder = world.home() / "Vandu";
  std::filesystem::create_directories(folder);
  mount(folder);
  shut_down();

  // Neither sign_in() nor mount() follows this start: the account and the folder can come only
  // from what the first service left on disk.
  start();
  // The service may answer before the restore is done, hence the polling. Both fields are taken
  // from one status, so they must hold at the same moment.
  EXPECT_TRUE(eventually_true([&] {
    const DaemonStatus now = status();
    return now.logged_in_as == "ann@example.com" && now.syncing_path == folder.string();
  }));
  EXPECT_TRUE(status().remembered);
  // A status can name a folder that is not being synced; an upload proves that it is.
  std::ofstream(folder / "after-restart.txt") << "x";
  EXPECT_TRUE(eventually_true([&] { return on_the_web("after-restart.txt"); }));
  shut_down();
}

TEST_F(ServiceProgramTest, ASecondServiceOfTheSameUserLogsAndEndsWithStatusZero) {
  start();
  // Built directly, because start() would replace the handle of the first service and then take
  // that service's answer for the second one's.
  ServiceProcess second(world);
  EXPECT_EQ(second.wait(kEnd), 0);
  EXPECT_TRUE(
      world.logged("syncd not started: another Vandu background service is already "
                   "running for this user"));
  // The newcomer must neither end the first service nor take over its pipe.
  EXPECT_TRUE(service->running());
  EXPECT_TRUE(world.ask(StatusRequest{}));
  shut_down();
}

// The two columns of "Max open files" in /proc/<pid>/limits.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    // The name itself holds spaces, so it is cut off before the columns are split. "Max open files
    // 512 4096 files" gives "512" and "4096".
    if (line.starts_with("Max open files")) {
      std::istringstream columns(line.substr(std::string_view("Max open files").size()));
      std::pair<std::string, std::string> soft_and_hard;
      columns >> soft_and_hard.first >> soft_and_hard.second;
      return soft_and_hard;
    }
  }
  // A process that has gone leaves both texts empty, which cannot equal the number the test
  // expects.
  return {};
}

TEST_F(ServiceProgramTest, TheServiceRaisesItsSoftLimitOfOpenFilesToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // An unlimited value is not printed as a number in /proc. With a hard limit of 512 there would
  // be nothing to raise, and below that a soft limit of 512 could not be set.
  if (own.rlim_max == RLIM_INFINITY || own.rlim_max <= 512) {
    GTEST_SKIP() << "needs a finite hard limit above 512";
  }
  rlimit lowered = own;
  lowered.rlim_cur = 512;  // what the service inherits
  // A child process inherits the limits, so this has to come before the start. Only the soft limit
  // is lowered, which lets the test raise it again without special rights.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  start();
  // Puts back the limit of the test process alone; the service keeps its own copy.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  const auto [soft, hard] = open_files_limits(service->pid());
  EXPECT_EQ(hard, std::to_string(own.rlim_max));
  EXPECT_EQ(soft, hard);
  shut_down();
}

TEST_F(ServiceProgramTest, ASocketLeftByAKilledServiceDoesNotKeepTheNextOneFromStarting) {
  start();
  service->kill_hard();
  // Without the leftover socket the second start would prove nothing, so its presence is a
  // condition of the test.
  ASSERT_TRUE(std::filesystem::exists(world.runtime() / "vandu" / world.pipe_name()));
  start();
  shut_down();
}

TEST_F(ServiceProgramTest, AnOlderServiceOnTheLegacyNameIsAskedToQuitAndWaitedFor) {
  const platform::testing::TempFolder other;
  // Given nullopt here, the world uses the pipe name checked at the end, "vandu-syncd-" and the
  // instance id. Its folder is a local of this test and goes before the fixture's service does, so
  // the service must be shut down within the body.
  ServiceWorld legacy_world(other.path(), std::nullopt);
  world = legacy_world;
  // The older service answers on the legacy name until two seconds after it was asked to quit.
  platform::FakeEnvironment older_env = world.fake();
  older_env.set("LOCALAPPDATA", (other.path() / "older").string());
  ServiceLog older_log(older_env);
  auto listener = open_pipe_listener(older_env, kLegacyPipeName);
  ASSERT_TRUE(listener) << listener.error().text();
  // Atomic because the handler sets it while the test's own thread polls it. It is declared before
  // the server, whose handler holds a reference to it.
  std::atomic<bool> asked_to_quit{false};
  // Plays the older service: it agrees to quit but keeps listening until stop() is called, which
  // separates the answer from the actual end.
  auto older = std::make_unique<PipeServer>(
      std::move(*listener),
      [&](Request request) -> Response {
        if (std::holds_alternative<ShutdownRequest>(request)) {
          asked_to_quit = true;
          return OkResponse{};
        }
        return DaemonStatus{};
      },
      older_log, getuid());
  older->start();

  // start() would wait for a status reply, and none is due while the older service still listens.
  service = std::make_unique<ServiceProcess>(world);
  ASSERT_TRUE(eventually_true([&] { return asked_to_quit.load(); }));
  EXPECT_TRUE(world.logged("an older Vandu background service is running: asking it to quit"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(world.ask(StatusRequest{})) << "the new service waits for the older one";
  // This is the event the new service is waiting for; the OK to its request was not enough.
  older->stop();
  older.reset();
  EXPECT_TRUE(eventually_true([&] { return world.ask(StatusRequest{}).has_value(); }));
  EXPECT_TRUE(world.logged("the older background service has quit"));
  EXPECT_EQ(world.pipe_name(), "vandu-syncd-" + instance_id(world.fake()));
  shut_down();
}

TEST_F(ServiceProgramTest, UninstallLeavesTheDataAndRemoveDataSignsOutAndDeletesIt) {
  start();
  sign_in();
  const std::filesystem::path folder = world.home() / "Vandu";
  std::filesystem::create_directories(folder);
  mount(folder);
  // Gives the uninstall an autostart entry to remove; the shutdown below must leave it in place.
  EXPECT_EQ(ask_text(SetAutostartRequest{true}), response_text(OkResponse{}));
  const std::filesystem::path bookmarks = world.config() / "gtk-3.0/bookmarks";
  const std::filesystem::path entry = world.config() / "autostart/vandu-syncd.desktop";
  // The bookmark may be written after the mount has answered. Waiting for it gives meaning to the
  // later check that it has gone.
  EXPECT_TRUE(eventually_true(
      [&] { return testing::slurp(bookmarks).find("Vandu") != std::string::npos; }));
  shut_down();
  ASSERT_TRUE(std::filesystem::exists(entry));

  ASSERT_TRUE(server.clear_log());
  ServiceProcess keep_data(world, {"--uninstall"});
  EXPECT_EQ(keep_data.wait(kEnd), 0);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(testing::slurp(bookmarks).find("Vandu"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(world.data() / "device.dat"));
  EXPECT_TRUE(std::filesystem::exists(world.data() / "settings.json"));
  // A plain uninstall must not end the sign-in on the server, since the data it leaves behind
  // still holds it.
  EXPECT_TRUE(requests_seen(server).empty());

  // The options are given in the other order than one might type them, so the program must not
  // depend on which comes first.
  ServiceProcess remove_data(world, {"--remove-data", "--uninstall"});
  EXPECT_EQ(remove_data.wait(kEnd), 0);
  // The token comes from the data left by the first uninstall, so the sign-out has to happen
  // before that folder is deleted.
  EXPECT_TRUE(saw(server, "POST /api/v1/auth/logout +auth"));
  EXPECT_FALSE(std::filesystem::exists(world.data()));
}

TEST_F(ServiceProgramTest, RemoveDataAloneStartsTheServiceAsUsual) {
  // start() passes no arguments, so the process is made here and its first answer awaited in the
  // same way.
  service = std::make_unique<ServiceProcess>(world, std::vector<std::string>{"--remove-data"});
  ASSERT_TRUE(eventually_true([&] { return world.ask(StatusRequest{}).has_value(); }));
  shut_down();
}

}  // namespace
}  // namespace vandu
