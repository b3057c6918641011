// Against a test server: the remembered sign-in restored at start-up (and forgotten when the
// server refuses it, retried while the server cannot be reached), the account figures and their
// refresh, and the runner's remote check with its fallback to the account record.
#include "syncd/session_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/crypto/base64.h"
#include "core/session/sign_in.h"
#include "core/session/sign_out.h"
#include "syncd/account_refresh.h"
#include "syncd/remembered_device.h"
#include "syncd/sign_in_request.h"
#include "syncd/status_builder.h"
#include "tests/support/daemon_status_printer.h"
#include "tests/support/signed_in.h"
#include "tests/support/test_server.h"
#include "tests/syncd/service_fixture.h"

namespace vandu {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// How many requests of `method` and `path` the server's log holds.
int requests(testing::ScopedTestServer& server, std::string_view method, std::string_view path) {
  int count = 0;
  for (const Json& entry : server.log()) {
    // Each comparison adds 1 or 0. Method and path must match exactly, and whether a token came
    // along plays no part.
    count += entry.at("method") == method && entry.at("path") == path;
  }
  return count;
}

// The restore runs inside the test process on the state, clock and folders of ServiceFixture. Its
// waits go through that clock, which adds them up and calls the test's on_sleep hook, so a test
// can act in the middle of a restore. The server and the sign-in are real ones made for each test.
struct RestoreTest : ::testing::Test, testing::ServiceFixture {
  // A constructor cannot use the fatal ASSERT macros, which return from the function; sign_in() is
  // a void method and can.
  RestoreTest() {
    EXPECT_TRUE(server.create_account("ann@example.com", "password"));
    sign_in();
  }
  // A destructor's body runs ahead of the members' own destruction, so the server and the session
  // still exist here.
  ~RestoreTest() { yield_on_sleep(); }

  // Opens a new session with a new token each time. Tests that run several cases call it again,
  // because the case before may have ended the old token.
  void sign_in() {
    auto session = session_login(server.base_url(), "ann@example.com", "password",
                                 device_name("test"), std::nullopt);
    ASSERT_TRUE(session);
    signed_in = *session;
  }

  // device.dat as a `login` that asked to remember it leaves it, with the address as typed.
  void remember(std::string email = "  Ann@Example.COM ",
                std::optional<std::string> master = std::nullopt) {
    // The file holds the token of signed_in, so ending that session on the server also makes the
    // remembered one invalid. A test can pass another master key to get a file that is readable
    // but wrong.
    const RememberedDevice device(server.base_url(), std::move(email),
                                  signed_in->client().token.value_or(""),
                                  master.value_or(encode_base64(signed_in->master_key().view())));
    // Written with the same protection that the tests hand to restore_session, which has to read
    // it back.
    ASSERT_TRUE(write_remembered_device(device, protection, folders.env));
  }
  // Looks at the disk, while state.remembered tells whether the current session is the remembered
  // one. The two can differ, so tests check both.
  bool remembered_file() const { return std::filesystem::exists(device_file_path(folders.env)); }

  testing::ScopedTestServer server;
  SessionRef signed_in;
  DeviceProtection protection{folders.env, nullptr};
};

TEST_F(RestoreTest, RestoresTheSignInWithTheAddressAsSignInKeepsIt) {
  const platform::testing::TempFolder folder;
  state.settings.with([&](Settings& settings) {
    settings.local_path = folder.path().string();
    settings.mode = SyncMode::Sync;
    settings.account = "ann@example.com";  // as the session of a sign-in gave it
    settings.enabled = true;
  });
  remember();
  restore_session(state, protection);

  const SessionRef restored = state.session.get();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->email(), "ann@example.com");
  EXPECT_EQ(restored->master_key(), signed_in->master_key());
  EXPECT_TRUE(restored->thumbnailer());
  EXPECT_TRUE(state.remembered.get());
  EXPECT_EQ(state.server.get(), server.base_url());
  // Fatal, because the next line reads through the value.
  ASSERT_TRUE(state.account.get());
  EXPECT_EQ(state.account.get()->plan_name, "Free");
  // Of the three spaces after "for", one belongs to the message and two to the address: the log
  // keeps it as typed, although the session does not.
  EXPECT_TRUE(logged("restored remembered session for   Ann@Example.COM "));
  // The saved folder runs again, under the restored session.
  EXPECT_TRUE(state.settings.get().enabled);
  // A fatal check inside the lambda leaves only the lambda, so the runners are still stopped
  // below.
  state.runner.with([&](const std::unique_ptr<RunnerHandle>& kept) {
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, folder.path().string());
    EXPECT_EQ(kept->session, restored);
  });
  // The runner works on a folder that is a local of this test, so it has to stop before the folder
  // is removed.
  stop_runners();
}

TEST_F(RestoreTest, ARejectedTokenIsForgottenWithTheReason) {
  struct Case {
    std::string name;
    std::function<void()> refuse;
    std::string reason;
  };
  // The suspension comes last because nothing lifts it, and each case begins with a sign-in to the
  // same account.
  const std::vector<Case> cases = {
      {"signed out elsewhere (401)", [&] { ASSERT_TRUE(sign_out(*signed_in)); },
       "Your Vandu session ended, so syncing has stopped. Sign in again to carry on."},
      {"suspended (403)", [&] { ASSERT_TRUE(server.account_action("ann@example.com", "suspend")); },
       "this account has been suspended"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    sign_in();
    remember();
    // Comes after remember(), so the file holds a token that was good when it was written, as on a
    // computer that was switched off in the meantime.
    row.refuse();
    restore_session(state, protection);
    EXPECT_EQ(state.session.get(), nullptr);
    EXPECT_FALSE(state.remembered.get());
    // If the file stayed, the next start would try the refused token again.
    EXPECT_FALSE(remembered_file());
    EXPECT_EQ(state.signed_out_reason.get(), row.reason);
    EXPECT_TRUE(logged("remembered session is no longer valid; forgetting it"));
  }
}

TEST_F(RestoreTest, AServerThatCannotBeReachedIsAskedAgainEveryThirtySeconds) {
  remember();
  // Each fault serves one request, in the order added: the first try loses its connection, the
  // second gets a 503 and the third reaches the real reply.
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"drop", true}}));
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}}));
  restore_session(state, protection);
  EXPECT_TRUE(state.session.get());
  // Two failed tries with a wait of 30 s after each make 60 s; the third try succeeds and adds
  // none.
  EXPECT_EQ(clock.slept(), std::chrono::seconds(60));
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("] could not check the remembered session yet (network error: "));
  EXPECT_THAT(log, HasSubstr("] could not check the remembered session yet (server error 503 "));
  EXPECT_THAT(log, HasSubstr("); trying again in 30 s\n"));
  // Unlike a 401 or 403, an unreachable or failing server says nothing about the token, so the
  // file must survive.
  EXPECT_TRUE(remembered_file());
}

TEST_F(RestoreTest, TheStatusNamesTheAccountBeingRestoredUntilItIsSignedIn) {
  remember();
  // The first try hangs a while before the connection breaks; later ones break at once, until
  // the server can be reached again.
  ASSERT_TRUE(server.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/me"}, {"delay_ms", 500}, {"drop", true}}));
  // With times at -1 this fault does not run out, so the tries go on failing until the hook below
  // clears it.
  ASSERT_TRUE(
      server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"drop", true}, {"times", -1}}));
  std::vector<DaemonStatus> waiting;
  // The hook runs on the restoring thread, inside its wait. The test's own thread must therefore
  // leave the list alone until it has joined.
  clock.on_sleep([&] {
    waiting.push_back(build_status(state));
    // Clearing the faults in the second wait lets the third try through, which fixes the number of
    // waits at two.
    if (waiting.size() == 2) {
      EXPECT_TRUE(server.clear_faults());
    }
  });
  // Lets the polling below stop at once if the restore ends before a status was caught, rather
  // than run to its time limit.
  std::atomic<bool> ended = false;
  std::thread restore([&] {
    restore_session(state, protection);
    ended = true;
  });
  std::optional<DaemonStatus> under_way;
  // Keeps a status taken while the first try hangs; the delay of 500 ms is what gives the polling
  // time to see it.
  EXPECT_TRUE(testing::eventually([&] {
    if (DaemonStatus status = build_status(state); status.restoring_as) {
      under_way = std::move(status);
    }
    return under_way || ended;
  }));
  // Joined before the first fatal check: returning from the test with a thread still joinable
  // would end the whole program.
  restore.join();

  // Named as the session will name it once signed in.
  ASSERT_TRUE(under_way);
  EXPECT_EQ(under_way->restoring_as, "ann@example.com");
  // The first try is not a retry yet. The flag is set only once a try has failed and the restore
  // is waiting, as in the two statuses below.
  EXPECT_FALSE(under_way->restore_retrying);
  EXPECT_EQ(under_way->logged_in_as, std::nullopt);
  ASSERT_EQ(waiting.size(), 2u);
  for (const DaemonStatus& status : waiting) {
    EXPECT_EQ(status.restoring_as, "ann@example.com");
    EXPECT_TRUE(status.restore_retrying);
    EXPECT_EQ(status.logged_in_as, std::nullopt);
    EXPECT_FALSE(status.remembered);
  }
  const DaemonStatus restored = build_status(state);
  EXPECT_EQ(restored.logged_in_as, "ann@example.com");
  EXPECT_TRUE(restored.remembered);
  EXPECT_EQ(restored.restoring_as, std::nullopt);
  EXPECT_FALSE(restored.restore_retrying);
  EXPECT_EQ(clock.slept(), std::chrono::seconds(60));
}

TEST_F(RestoreTest, NamesNoRestoreOnceItHasEndedWithoutASignIn) {
  const std::vector<std::pair<std::string, std::function<void()>>> endings = {
      {"the token refused", [&] { ASSERT_TRUE(sign_out(*signed_in)); }},
      {"a quit while waiting",
       [&] {
         ASSERT_TRUE(
             server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}}));
         // The quit arrives during the wait that follows the 503, so the restore has to look at it
         // again after waking up, before it asks once more.
         clock.on_sleep([&] { state.quit.set(true); });
       }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    sign_in();
    remember();
    state.quit.set(false);
    // Only prepares the ending, which then happens inside restore_session. It must follow
    // sign_in() and remember(), or the token it ends would not be the one in the file.
    end();
    restore_session(state, protection);
    const DaemonStatus status = build_status(state);
    EXPECT_EQ(status.logged_in_as, std::nullopt);
    EXPECT_EQ(status.restoring_as, std::nullopt);
    EXPECT_FALSE(status.restore_retrying);
  }
}

TEST_F(RestoreTest, ASignOutWhileTheRestoreWaitsIsNotUndone) {
  ASSERT_TRUE(server.create_account("bob@example.com", "bob's password"));
  // The entry and the bookmarks lie under the fixture's temporary folder, so the handlers do not
  // touch those of the user running the tests.
  AutostartEntry autostart{
      folders.tmp / "autostart/vandu-syncd.desktop", [] {
        return std::expected<std::filesystem::path, platform::OsError>("/opt/vandu/vandu-syncd");
      }};
  BookmarkPins pins{folders.tmp / "bookmarks", [](std::string_view) {}};
  // Built on the same state and protection that restore_session gets, so a sign-out through the
  // handlers meets the restore in progress.
  Service service{state, autostart, pins, protection};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a sign-out alone", false},
      {"another account signed in and out", true},
  };
  for (const auto& [name, sign_in_first] : cases) {
    SCOPED_TRACE(name);
    remember();
    ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}}));
    bool acted = false;
    clock.on_sleep([&] {
      // exchange returns the old value: false in the first wait, which acts, and true in later
      // ones, which do nothing.
      if (std::exchange(acted, true)) {
        return;
      }
      // After Bob has come and gone the session is null again, just as before the wait. An empty
      // session is therefore not enough for the restore to tell that nobody acted in between.
      if (sign_in_first) {
        EXPECT_EQ(handle_login(service, LoginRequest(server.base_url(), "bob@example.com",
                                                     "bob's password", std::nullopt, false)),
                  Response(OkResponse{}));
        EXPECT_EQ(build_status(state).logged_in_as, "bob@example.com");
        EXPECT_EQ(build_status(state).restoring_as, std::nullopt);
      }
      // Ann is not signed in at this point, yet the sign-out must still forget her remembered
      // sign-in.
      EXPECT_EQ(handle_logout(service), Response(OkResponse{}));
    });
    // The remembered token still works, and the server answers again after the wait.
    restore_session(state, protection);
    EXPECT_EQ(state.session.get(), nullptr);
    EXPECT_FALSE(state.remembered.get());
    EXPECT_FALSE(remembered_file());
    // The line must be missing altogether: the restore has to give up, not finish and be undone
    // afterwards.
    EXPECT_FALSE(logged("restored remembered session for   Ann@Example.COM "));
    EXPECT_EQ(build_status(state).restoring_as, std::nullopt);
  }
}

TEST_F(RestoreTest, ACorruptKeyIsForgotten) {
  // The base64 is well formed, but the 16 bytes in it are not a key the restore accepts.
  remember("ann@example.com", encode_base64(Bytes(16, 7)));
  restore_session(state, protection);
  EXPECT_EQ(state.session.get(), nullptr);
  EXPECT_FALSE(remembered_file());
  EXPECT_TRUE(logged("remembered device file is corrupt; forgetting it"));
  // The key is checked before the server is asked. The sign-in in the constructor does not request
  // this path either, so the count is zero.
  EXPECT_EQ(requests(server, "GET", "/api/v1/me"), 0);
}

TEST_F(RestoreTest, GivesWayToASignInOrAQuitAndNeedsARememberedSignIn) {
  restore_session(state, protection);  // no device.dat
  EXPECT_EQ(state.session.get(), nullptr);

  remember();
  // Set before the restore begins, so it ends without a request and leaves the file alone; the
  // last part of the test uses that file again.
  state.quit.set(true);
  restore_session(state, protection);
  EXPECT_EQ(state.session.get(), nullptr);
  state.quit.set(false);

  // The user signed in while the server could not be reached: that sign-in stays.
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}}));
  const SessionRef user = testing::offline_session("bob@example.com");
  // Stands for a sign-in that completes during the wait after the 503. The restore must notice it
  // on waking and not replace it.
  clock.on_sleep([&] { state.session.set(user); });
  restore_session(state, protection);
  EXPECT_EQ(state.session.get(), user);
  EXPECT_FALSE(state.remembered.get());
  // Counts over the whole test: the call with no file and the one after the quit asked nothing,
  // and the last one stopped after its single failed try.
  EXPECT_EQ(requests(server, "GET", "/api/v1/me"), 1);
  // Giving way to another sign-in does not forget the remembered one, whereas a sign-out does.
  EXPECT_TRUE(remembered_file());
}

TEST(AccountFigures, AreReadLeniently) {
  struct Case {
    const char* reply;
    AccountInfo expected;
  };
  // Each field falls back by itself when its type or range is wrong: the name to "Free", the
  // figures to 0. So -1, 1.5 and the text "7" all read as 0, and an array instead of an object
  // gives all the defaults.
  const std::vector<Case> cases = {
      {R"({"plan":{"name":"Plus"},"quota":100,"used":7})", {"Plus", 100, 7}},
      {R"({"plan":{"name":5},"quota":-1})", {"Free", 0, 0}},
      {R"({"plan":"Plus","quota":1.5,"used":"7"})", {"Free", 0, 0}},
      {R"([1,2])", {"Free", 0, 0}},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(account_info_from(Json::parse(row.reply)), row.expected) << row.reply;
  }
}

TEST_F(RestoreTest, TheRefreshStoresTheFiguresOfTheCurrentSessionOnly) {
  refresh_account_info(state);  // signed out: nothing asked
  EXPECT_EQ(requests(server, "GET", "/api/v1/me"), 0);

  state.session.set(signed_in);
  refresh_account_info(state);
  ASSERT_TRUE(state.account.get());
  EXPECT_EQ(state.account.get()->plan_name, "Free");

  // A failure keeps the figures.
  state.account.set(AccountInfo{"Plus", 1, 1});
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 500}}));
  refresh_account_info(state);
  // The server would say "Free" for this account, so the made-up "Plus" shows that nothing was
  // overwritten.
  EXPECT_EQ(state.account.get(), (AccountInfo{"Plus", 1, 1}));
  EXPECT_THAT(log_text(), HasSubstr("] could not refresh account info: server error 500 "));

  // A sign-out while the figures are on their way: they are not stored after it.
  ASSERT_TRUE(server.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/me"}, {"delay_ms", 300}, {"times", 1}}));
  // The reply is held back for 300 ms so that the sign-out below can overtake it. The refresh has
  // to check that its session is still the current one before it stores anything.
  std::thread refresh([&] { refresh_account_info(state); });
  state.session.set(nullptr);
  state.account.set(std::nullopt);
  // A late result could still be stored until the thread has ended, so the check waits for it.
  refresh.join();
  EXPECT_EQ(state.account.get(), std::nullopt);
}

TEST_F(RestoreTest, TheRefreshThreadAsksEveryMinuteUntilQuit) {
  state.session.set(signed_in);
  int sleeps = 0;
  clock.on_sleep([&] {
    // The loop waits first and asks afterwards. The first two waits are each followed by a
    // request; the quit in the third ends the loop before another, giving 3 x 60 = 180 s and 2
    // requests.
    if (++sleeps == 3) {
      state.quit.set(true);
    }
  });
  account_refresh_loop(state);
  EXPECT_EQ(clock.slept(), std::chrono::seconds(180));
  EXPECT_EQ(requests(server, "GET", "/api/v1/me"), 2);
}

struct RemoteCheckCase {
  std::string name;
  std::function<void(testing::ScopedTestServer&)> setup;
  RemoteCheck expected;  // `seq` compared only when known and not 0
  bool asks_account;
};

TEST(RemoteCheck, ReadsTheSequenceOrFallsBackToTheAccountRecord) {
  // The expected values stand in the order known, seq, locked, epoch: {true, 5, true, nullopt} is
  // a locked account at sequence 5 with no wipe counter.
  const std::vector<RemoteCheckCase> cases = {
      {"a normal reply", [](auto&) {}, {true, 0, false, 0}, false},
      {"a locked account",
       [](auto& s) { ASSERT_TRUE(s.account_action("ann@example.com", "lock")); },
       {true, 0, true, 0},
       false},
      {"no sequence request: the account record, with no wipe counter",
       [](auto& s) { ASSERT_TRUE(s.set_seq404(true)); },
       {true, 0, false, std::nullopt},
       true},
      {"a counter without a wipe counter",
       [](auto& s) {
         // The reply is usable without "wiped_at": the epoch stays empty, and the account record
         // is not asked for it.
         ASSERT_TRUE(s.add_fault({{"method", "GET"},
                                  {"path", "/api/v1/seq"},
                                  {"status", 200},
                                  {"body", {{"seq", 5}, {"locked", true}}}}));
       },
       {true, 5, true, std::nullopt},
       false},
      {"no counter: the account record",
       [](auto& s) {
         // A sequence of -1 discards the whole reply. Its "locked" and "wiped_at" are ignored too,
         // and the result comes from the account record, which says the account is not locked.
         ASSERT_TRUE(s.add_fault({{"method", "GET"},
                                  {"path", "/api/v1/seq"},
                                  {"status", 200},
                                  {"body", {{"seq", -1}, {"locked", true}, {"wiped_at", 3}}}}));
       },
       {true, 0, false, std::nullopt},
       true},
      {"a failing server",
       [](auto& s) {
         // An error is not a reason to fall back: the result is simply unknown, and the account
         // record is not requested.
         ASSERT_TRUE(s.add_fault({{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 500}}));
       },
       {false, 0, false, std::nullopt},
       false},
      {"a reply that is not JSON",
       [](auto& s) {
         ASSERT_TRUE(s.add_fault(
             {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 200}, {"body", "seq=5"}}));
       },
       {false, 0, false, std::nullopt},
       false},
      {"no sequence request and a failing account record",
       [](auto& s) {
         // The fallback is tried once; when it fails as well, the result is unknown.
         ASSERT_TRUE(s.set_seq404(true));
         ASSERT_TRUE(s.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 502}}));
       },
       {false, 0, false, std::nullopt},
       true},
  };
  for (const RemoteCheckCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh server for each row, because faults, a lock or the missing sequence request would
    // carry over to the next.
    testing::ScopedTestServer server;
    SessionRef session = testing::signed_in_session(server, "ann@example.com");
    ASSERT_TRUE(session);
    row.setup(server);
    // Cleared after the sign-in and the setup, so the count at the end covers check_remote alone.
    ASSERT_TRUE(server.clear_log());
    const RemoteCheck check = check_remote(*session);
    EXPECT_EQ(check.known, row.expected.known);
    EXPECT_EQ(check.locked, row.expected.locked);
    EXPECT_EQ(check.epoch, row.expected.epoch);
    // A 0 in the table means "not compared", since the rows with a real reply do not fix the
    // sequence the server has reached.
    if (row.expected.seq != 0) {
      EXPECT_EQ(check.seq, row.expected.seq);
    }
    EXPECT_EQ(requests(server, "GET", "/api/v1/me"), row.asks_account ? 1 : 0);
  }
}

TEST(RemoteCheck, SeesAWipedAccount) {
  testing::ScopedTestServer server;
  SessionRef session = testing::signed_in_session(server, "ann@example.com");
  ASSERT_TRUE(session);
  // The wipe happens after the sign-in, and the session must still be able to ask about it.
  ASSERT_TRUE(server.account_action("ann@example.com", "wipe"));
  const RemoteCheck check = check_remote(*session);
  EXPECT_TRUE(check.known);
  ASSERT_TRUE(check.epoch);
  // An account that was not wiped reports 0, as the first row of the table above shows, so any
  // greater value tells of a wipe.
  EXPECT_GT(*check.epoch, 0u);
}

}  // namespace
}  // namespace vandu
