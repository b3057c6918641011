// The steps of the service's start on their own, on a fake clock: the command line, the
// single-instance lock, the hand-over from an older service (one that quits, one that never
// does, one that answers nonsense, one of another user, one that never answers), the socket's
// attempts, and --uninstall's clean-up against a test server.
#include "syncd/startup.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/crypto/base64.h"
#include "core/session/sign_in.h"
#include "desktop/pipe_client.h"
#include "desktop/pipe_name.h"
#include "syncd/remembered_device.h"
#include "syncd/settings.h"
#include "syncd/uninstall.h"
#include "tests/support/service_folders.h"
#include "tests/support/test_server.h"
#include "tests/syncd/fake_keyring.h"

namespace vandu {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The first argument gets no special treatment: `{"--uninstall"}` alone already asks for an
// uninstall, so the reader doesn't skip a program name in front.
TEST(ServiceArgumentsTest, UninstallAnywhereAndRemoveDataOnlyBesideIt) {
  struct Case {
    std::vector<std::string> arguments;
    bool uninstall;
    bool remove_data;
  };
  // `--remove-data` counts only together with `--uninstall`, in either order and with other words
  // between. Alone it leaves both flags false, so it can't delete anything by itself. The spelling
  // has to match exactly: capitals or a single dash are ignored without an error.
  const std::vector<Case> cases = {
      {{"vandu-syncd"}, false, false},
      {{"vandu-syncd", "--remove-data"}, false, false},
      {{"vandu-syncd", "--uninstall"}, true, false},
      {{"vandu-syncd", "--remove-data", "--uninstall"}, true, true},
      {{"vandu-syncd", "--uninstall", "x", "--remove-data"}, true, true},
      {{"--uninstall"}, true, false},
      {{"vandu-syncd", "--UNINSTALL", "-uninstall"}, false, false},
  };
  for (const Case& c : cases) {
    const ServiceArguments read = read_service_arguments(c.arguments);
    // The last argument labels a failure, so each row needs at least one argument; `back()` on an
    // empty list is undefined.
    EXPECT_EQ(read.uninstall, c.uninstall) << c.arguments.back();
    EXPECT_EQ(read.remove_data, c.remove_data) << c.arguments.back();
  }
}

TEST(ServiceInstanceTest, OneHolderPerUser) {
  testing::ServiceFolders folders;
  auto first = claim_service_instance(folders.env);
  // The result has two levels. The outer one says whether the claim could be tried at all, the
  // inner one whether this caller got it. Losing to another holder is a success outside with an
  // empty value inside, so a caller has to test both.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  // `first` is still in scope here, so its claim is in force when the second one is made.
  auto second = claim_service_instance(folders.env);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
}

// An older service as the hand-over sees it: it answers `status` until `answers` reaches 0.
struct OlderService {
  // The returned function keeps `this`, so the object has to outlive it and stay where it is. The
  // order of the checks matters: a stopped service comes first, then the scripted failure, then
  // the quitting.
  PipeExchange exchange() {
    return [this](std::string_view name,
                  const Request& request) -> std::expected<Response, PipeError> {
      EXPECT_EQ(name, kLegacyPipeName);
      // Recorded before any check, so a request that gets no answer is listed too.
      seen.emplace_back(request_name(request));
      if (!running) {
        return std::unexpected(PipeError::of(PipeError::Kind::NotRunning, "not running"));
      }
      if (failure) {
        return std::unexpected(*failure);
      }
      // A shutdown is answered with OK and only sets the time of the end. With 2000 ms, a request
      // at 1500 ms is still answered, and the first one at 2000 ms or later finds nothing running.
      if (std::holds_alternative<ShutdownRequest>(request)) {
        quit_at = clock.monotonic_now() + quits_after;
      } else if (quit_at && clock.monotonic_now() >= *quit_at) {
        running = false;
        return std::unexpected(PipeError::of(PipeError::Kind::NotRunning, "not running"));
      } else if (quit_at && hangs_while_quitting) {
        return std::unexpected(
            PipeError::of(PipeError::Kind::NoAnswer, std::string(kServiceDidNotAnswer)));
      }
      // `status` gets a bare OK too, not a status record, and the hand-over still has to take that
      // as a running service.
      return Response{OkResponse{}};
    };
  }
  LogFunction log() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }

  // The hand-over must be given this same clock: its sleeps are what bring `quit_at` nearer.
  platform::FakeClock clock;
  bool running = true;
  std::optional<PipeError> failure;  // every exchange fails so
  // Changes only the answer between the shutdown request and `quit_at`, not the moment of
  // quitting.
  bool hangs_while_quitting = false;
  std::chrono::milliseconds quits_after{2000};
  // Empty until a shutdown is asked for, so a service that isn't asked never quits.
  std::optional<platform::MonoTime> quit_at;
  std::vector<std::string> seen;
  std::vector<std::string> lines;
};

TEST(OlderServiceTest, NoneAnsweringMeansNothingToWaitFor) {
  OlderService older;
  older.running = false;
  // True lets the start go on. With nobody at the legacy name, one question settles it and nothing
  // is logged.
  EXPECT_TRUE(hand_over_from_older_service(older.exchange(), older.clock, older.log()));
  EXPECT_THAT(older.seen, ElementsAre("status"));
  EXPECT_TRUE(older.lines.empty());
}

TEST(OlderServiceTest, ALegacySocketThatCannotBeTalkedToCountsAsNoOlderService) {
  struct Case {
    PipeError failure;
    std::vector<std::string> lines;
  };
  // A nonsense reply is passed over in silence, while a foreign peer and a silent one each leave a
  // log line made of a fixed beginning and the error's own text.
  const std::vector<Case> cases = {
      {PipeError::of(PipeError::Kind::BadReply, "not a reply"), {}},
      {PipeError::of(PipeError::Kind::ForeignPeer,
                     "the socket /run/user/1/vandu-syncd is served by another user (uid 2)"),
       {"skipped the legacy socket: the socket /run/user/1/vandu-syncd is served by another "
        "user (uid 2)"}},
      {PipeError::of(PipeError::Kind::NoAnswer, std::string(kServiceDidNotAnswer)),
       {"skipped the legacy socket: the Vandu background service did not answer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.text());
    OlderService older;
    older.failure = c.failure;
    EXPECT_TRUE(hand_over_from_older_service(older.exchange(), older.clock, older.log()));
    // No "shutdown" follows the failed question: a peer that can't be talked to is neither asked
    // to quit nor waited for.
    EXPECT_THAT(older.seen, ElementsAre("status"));
    EXPECT_EQ(older.lines, c.lines);
  }
}

// A listener at the legacy name that accepts and never answers, met by the real client.
TEST(OlderServiceTest, AListenerThatNeverAnswersHoldsTheStartOnlyForTheExchangesTimeLimit) {
  testing::ServiceFolders folders;
  auto path = pipe_path(folders.env, kLegacyPipeName);
  ASSERT_TRUE(path);
  auto listener = platform::UnixListener::listen(*path, pipe_lock_path(*path));
  ASSERT_TRUE(listener);
  // The limit of 300 ms keeps the test short; the folders' environment leads the client to the
  // listener opened above.
  const PipeExchange exchange = [&](std::string_view name, const Request& request) {
    return send_request(name, request, folders.env, std::chrono::milliseconds(300));
  };
  std::vector<std::string> lines;
  // The hand-over needs its own thread because this one has to accept the connection. A future
  // from `std::async` waits in its destructor, and it is declared after `lines`, `exchange` and
  // `listener`, so these outlive the thread even if an assertion returns early.
  auto handed_over = std::async(std::launch::async, [&] {
    return hand_over_from_older_service(exchange, platform::real_clock(),
                                        [&](std::string_view line) { lines.emplace_back(line); });
  });
  // The connection stays open and unanswered for as long as `accepted` lives. Dropping it would
  // let the client see a closed socket, and the time limit would no longer be what ends the
  // exchange.
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted && *accepted);
  // 15 s is far beyond the 300 ms limit, even on a slow machine. If it passes, shutting the
  // connection down frees the client, so that `get()` below returns and the test fails instead of
  // hanging.
  if (handed_over.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    (*accepted)->shut_down();
    ADD_FAILURE() << "the start waited past the exchange's time limit";
  }
  EXPECT_TRUE(handed_over.get());
  EXPECT_THAT(
      lines, ElementsAre("skipped the legacy socket: the Vandu background service did not answer"));
}

TEST(OlderServiceTest, OneThatDoesNotAnswerInTimeWhileItQuitsIsStillWaitedFor) {
  OlderService older;
  // The same NoAnswer that means "skip it" on the first question means "still there" once a
  // shutdown was sent, so the wait goes on until NotRunning.
  older.hangs_while_quitting = true;
  EXPECT_TRUE(hand_over_from_older_service(older.exchange(), older.clock, older.log()));
  EXPECT_THAT(older.lines,
              ElementsAre("an older Vandu background service is running: asking it to quit",
                          "the older background service has quit"));
  EXPECT_EQ(older.clock.slept(), std::chrono::milliseconds(2000));
}

TEST(OlderServiceTest, OneThatQuitsAfterTwoSecondsIsWaitedFor) {
  OlderService older;
  EXPECT_TRUE(hand_over_from_older_service(older.exchange(), older.clock, older.log()));
  EXPECT_THAT(older.lines,
              ElementsAre("an older Vandu background service is running: asking it to quit",
                          "the older background service has quit"));
  EXPECT_EQ(older.seen[1], "shutdown");
  EXPECT_EQ(older.clock.slept(), std::chrono::milliseconds(2000));
}

TEST(OlderServiceTest, OneThatNeverQuitsEndsTheStartAfterSixtySeconds) {
  OlderService older;
  // One hour lies well past the 60 s after which the hand-over gives up.
  older.quits_after = std::chrono::hours(1);
  EXPECT_FALSE(hand_over_from_older_service(older.exchange(), older.clock, older.log()));
  EXPECT_THAT(older.lines,
              ElementsAre("an older Vandu background service is running: asking it to quit",
                          "syncd not started: the older background service did not quit (quit "
                          "it from its tray icon)"));
  EXPECT_EQ(older.clock.slept(), std::chrono::seconds(60));
  // status, shutdown, then one status for every half second.
  EXPECT_EQ(older.seen.size(), 2u + 120u);
}

TEST(ServicePipeTest, AnotherHolderMakesEveryOneOfTheAttemptsFail) {
  testing::ServiceFolders folders;
  // `held` keeps the pipe for the whole test. It is opened on the real clock, so the fake one
  // below counts only the second caller's pauses.
  auto held = open_service_pipe(folders.env, "vandu-test-pipe", platform::real_clock());
  ASSERT_TRUE(held) << held.error();
  platform::FakeClock clock;
  auto second = open_service_pipe(folders.env, "vandu-test-pipe", clock);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), StartsWith("could not open the pipe vandu-test-pipe: "));
  // All 25 pauses are spent before the error comes back; on the fake clock they take no real time.
  EXPECT_EQ(clock.slept(), 25 * kPipeAttemptPause);
}

TEST(ServicePipeTest, ALaterAttemptSucceedsOnceTheHolderLetsGo) {
  testing::ServiceFolders folders;
  auto held = open_service_pipe(folders.env, "vandu-test-pipe", platform::real_clock());
  ASSERT_TRUE(held) << held.error();
  // Moved into an optional so that the holder can be destroyed in the middle of the other caller's
  // attempts.
  std::optional<platform::UnixListener> holder(std::move(*held));
  platform::FakeClock clock;
  // The hook sees a total that already includes the sleep in progress. It lets go in the third
  // pause, and the attempt right after it succeeds, hence exactly three pauses.
  clock.on_sleep([&] {
    if (clock.slept() >= 3 * kPipeAttemptPause) {
      holder.reset();
    }
  });
  auto opened = open_service_pipe(folders.env, "vandu-test-pipe", clock);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(clock.slept(), 3 * kPipeAttemptPause);
}

TEST(ServicePipeTest, ALinkAtTheLockIsNamedWhenTheStartFails) {
  testing::ServiceFolders folders;
  auto path = pipe_path(folders.env, "vandu-test-pipe");
  ASSERT_TRUE(path);
  // The link's target doesn't exist. Opening the lock through the link would create it, which the
  // last check of this test rules out.
  std::filesystem::create_symlink(folders.tmp / "elsewhere", pipe_lock_path(*path));
  platform::FakeClock clock;
  auto opened = open_service_pipe(folders.env, "vandu-test-pipe", clock);
  ASSERT_FALSE(opened);
  // The error names the lock's path and not only the pipe, so that the user can find the link.
  // Number 40 is ELOOP on Linux.
  EXPECT_EQ(opened.error(), fmt::format("could not open the pipe vandu-test-pipe: {}.lock: Too "
                                        "many levels of symbolic links (os error 40)",
                                        path->string()));
  EXPECT_FALSE(std::filesystem::exists(folders.tmp / "elsewhere"));
}

TEST(ServicePipeTest, ANameThatCannotNameASocketFailsAtOnce) {
  testing::ServiceFolders folders;
  platform::FakeClock clock;
  auto opened = open_service_pipe(folders.env, "a/b", clock);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "bad pipe name: invalid named pipe path: a/b");
  // A slash in the name can't be cured by waiting, so no pause is spent on it.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(0));
}

// Start at sign-in and the bookmarks as --uninstall meets them, recording what it asks.
struct RecordingAutostart final : Autostart {
  bool is_enabled() const override { return on; }
  std::expected<void, platform::OsError> set_autostart(bool enabled) override {
    on = enabled;
    return {};
  }
  std::expected<void, platform::OsError> remove_autostart() override {
    on = false;
    return {};
  }
  bool on = true;
};
struct RecordingPins final : QuickAccess {
  // The two `spawn_` calls record nothing. An uninstall that used them instead of
  // `unpin_quick_access` would leave `unpinned` empty and fail the test.
  void spawn_pin_quick_access(std::filesystem::path,
                              std::optional<std::filesystem::path>) override {}
  void spawn_unpin_quick_access(std::filesystem::path) override {}
  std::expected<void, platform::OsError> unpin_quick_access(
      const std::filesystem::path& folder) override {
    unpinned.push_back(folder.string());
    return {};
  }
  std::vector<std::string> unpinned;
};

struct UninstallTest : ::testing::Test {
  UninstallTest() {
    // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor doesn't
    // allow.
    EXPECT_TRUE(server.create_account("ann@example.com", "password"));
    Settings settings;
    // The folder whose bookmark the uninstall has to find through the saved settings.
    settings.local_path = "/home/you/Vandu";
    EXPECT_TRUE(save_settings(settings, folders.env));
  }
  // A remembered sign-in of a real session; its token.
  std::string remember() {
    // Signing in for real gives a token the server knows, so a later logout can be answered with
    // 200. These requests land in the server's log, so tests clear it after calling this.
    auto session = session_login(server.base_url(), "ann@example.com", "password",
                                 device_name("test"), std::nullopt);
    EXPECT_TRUE(session);
    // Protecting the record through the fake keyring puts a key there, which the tests then see as
    // `keyring.stored`.
    DeviceProtection protection(folders.env, &keyring);
    const std::string token = (*session)->client().token.value_or("");
    EXPECT_TRUE(
        write_remembered_device(RememberedDevice(server.base_url(), "ann@example.com", token,
                                                 encode_base64((*session)->master_key().view())),
                                protection, folders.env));
    return token;
  }
  int logouts() {
    int count = 0;
    for (const Json& entry : server.log()) {
      // Each matching entry adds one. A logout sent without a valid token or refused by the server
      // isn't counted.
      count += entry.at("path") == "/api/v1/auth/logout" && entry.at("auth") == true &&
               entry.at("status") == 200;
    }
    return count;
  }

  testing::ScopedTestServer server;
  testing::ServiceFolders folders;
  testing::FakeKeyring keyring;
  RecordingAutostart autostart;
  RecordingPins pins;
};

TEST_F(UninstallTest, WithoutRemoveDataOnlyTheDesktopEntriesGo) {
  remember();
  ASSERT_TRUE(server.clear_log());
  uninstall_service(folders.env, false, pins, autostart, &keyring);
  EXPECT_THAT(pins.unpinned, ElementsAre("/home/you/Vandu"));
  EXPECT_FALSE(autostart.on);
  // The sign-in, its key and the server's session are left as they were, so a later install can go
  // on with them.
  EXPECT_TRUE(std::filesystem::exists(device_file_path(folders.env)));
  EXPECT_TRUE(keyring.stored);
  EXPECT_EQ(server.log().size(), 0u);
}

TEST_F(UninstallTest, RemoveDataSignsOutAndRemovesTheDataAndTheKey) {
  remember();
  ASSERT_TRUE(server.clear_log());
  uninstall_service(folders.env, true, pins, autostart, &keyring);
  // Signing out needs the remembered token, so it has to happen before the data is removed.
  EXPECT_EQ(logouts(), 1);
  EXPECT_FALSE(std::filesystem::exists(folders.data()));
  EXPECT_FALSE(keyring.stored);
}

TEST_F(UninstallTest, RemoveDataWithoutARememberedSignInSendsNothingAndStillRemovesTheData) {
  ASSERT_TRUE(server.clear_log());
  // Without a keyring at all, the removal still has to run to its end.
  uninstall_service(folders.env, true, pins, autostart, nullptr);
  EXPECT_EQ(server.log().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(folders.data()));
}

}  // namespace
}  // namespace vandu
