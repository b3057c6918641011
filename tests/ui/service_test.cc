// The window's side of the service's socket on real sockets: the faults of a
// broken service as the window sees them, the legacy name and the override,
// sockets that cannot be reached, the request workers with a service that never
// answers, start-up's ensure_service_running with the test service beside this
// binary and with none, and the single-instance lock and raise socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "desktop/pipe_client.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "platform/clock.h"
#include "tests/support/service_folders.h"
#include "tests/ui/fake_service.h"
#include "tests/ui/scripted_service.h"
#include "ui/app.h"
#include "ui/ensure_service.h"
#include "ui/launcher.h"
#include "ui/service_client.h"
#include "ui/single_instance.h"
#include "ui/worker_requests.h"

namespace vandu::ui {
namespace {

using testing::eventually;
using testing::FakeService;
using ::testing::HasSubstr;
using testing::kNeverAnswer;

// Gathers the warning lines that the code under test writes. The mutex is there because a sink may
// be called from a worker or listener thread while the test reads the text.
class Lines {
 public:
  // The returned function keeps a bare pointer to this object, so the object has to outlive every
  // client, worker sink or listener that was given it. The tests ensure this by declaring it
  // before them.
  WarnLine sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      // A line arrives without its line feed, which is added here; expected texts in the tests
      // therefore end in "\n".
      text_ += std::string(line) + "\n";
    };
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// One scripted reply, as the raw bytes put on the socket, and what request_service makes of it.
// The bytes include the line feed where there is one, since its absence is itself a case.
struct FaultCase {
  const char* name;
  std::optional<std::string> reply;
  std::expected<Response, std::string> seen;  // the reply, or the failure's text
};

TEST(RequestService, ABrokenServiceReachesTheWindowAsTheFaultsOwnText) {
  // The texts can be worked out from the replies. {"result":"ok"} fills columns 1 to 15 and the
  // blank is column 16, so the second value starts at column 17. The oversized reply is one byte
  // more than the cap of 16777216 and has no line feed, so the length alone must end the reading.
  const std::vector<FaultCase> cases = {
      {"closed without writing", "", std::unexpected(std::string("connection closed"))},
      {"no final line feed", R"({"result":"ok"})", OkResponse{}},
      {"a carriage return before the line feed", "{\"result\":\"ok\"}\r\n", OkResponse{}},
      {"a second value on the line", "{\"result\":\"ok\"} {\"result\":\"ok\"}\n",
       std::unexpected(std::string("trailing characters at line 1 column 17"))},
      {"bytes that are not UTF-8", "{\"result\":\"error\",\"message\":\"\xff\"}\n",
       std::unexpected(std::string("stream did not contain valid UTF-8"))},
      {"a reply over the cap", std::string(kMaxPipeReplyBytes + 1, ' '),
       std::unexpected(std::string("line longer than 16777216 bytes"))},
      {"not a reply", "{\"result\":\"status\"}\n",
       std::unexpected(std::string("missing field `remembered`"))},
  };
  vandu::testing::ServiceFolders folders;
  FakeService service(folders.env, "vandu-test-pipe");
  // The replies are scripted up front in the order of the cases, and the loop below sends one
  // request per case in that same order. A case that sent two requests, or none, would shift every
  // later reply onto the wrong case.
  std::vector<std::optional<std::string>> replies;
  for (const FaultCase& c : cases) {
    replies.push_back(c.reply);
  }
  service.script(replies);
  Lines lines;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = request_service(StatusRequest{}, folders.env, lines.sink());
    if (c.seen) {
      ASSERT_TRUE(got) << ipc_error_text(got.error());
      EXPECT_EQ(*got, *c.seen);
    } else {
      ASSERT_FALSE(got);
      // The kind is the same for all faults of a reply; only the text tells them apart.
      EXPECT_EQ(got.error().kind, IpcError::Kind::PipeFailure);
      EXPECT_EQ(ipc_error_text(got.error()), c.seen.error());
    }
  }
  EXPECT_EQ(service.requests().front(), R"({"cmd":"status"})");
  // A fault goes back to the caller as its text and is not written as a warning too.
  EXPECT_EQ(lines.text(), "");
}

TEST(RequestService, WithoutTheOverrideTheLegacyNameIsTriedOnceAndTheFirstFailureReported) {
  vandu::testing::ServiceFolders folders;
  // With the variable gone the client falls back to its default name and then to the legacy one.
  // Nobody listens on either yet, so both tries fail here.
  folders.env.unset("VANDU_PIPE");
  Lines lines;
  const auto nobody = request_service(StatusRequest{}, folders.env, lines.sink());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, IpcError::Kind::NotRunning);
  EXPECT_EQ(ipc_error_text(nobody.error()), "the Vandu background service isn't running");

  // An older service on the legacy name answers.
  FakeService legacy(folders.env, "vandu-syncd");
  // One reply is enough, because only the logout request below may reach this service.
  legacy.script({"{\"result\":\"ok\"}\n"});
  const auto answered = request_service(LogoutRequest{}, folders.env, lines.sink());
  ASSERT_TRUE(answered) << ipc_error_text(answered.error());
  EXPECT_EQ(*answered, Response(OkResponse{}));

  // With the override, never.
  folders.env.set("VANDU_PIPE", "nobody-here");
  const auto overridden = request_service(StatusRequest{}, folders.env, lines.sink());
  ASSERT_FALSE(overridden);
  EXPECT_EQ(overridden.error().kind, IpcError::Kind::NotRunning);
  // The legacy service is still listening, so a fallback in spite of the override would have
  // raised the count to 2.
  EXPECT_EQ(legacy.connections(), 1);

  // A name that cannot name a socket is a fault, not a missing service.
  folders.env.set("VANDU_PIPE", "a/b");
  const auto bad = request_service(StatusRequest{}, folders.env, lines.sink());
  ASSERT_FALSE(bad);
  EXPECT_EQ(ipc_error_text(bad.error()), "invalid named pipe path: a/b");
  EXPECT_EQ(legacy.connections(), 1);
  EXPECT_EQ(lines.text(), "");
}

TEST(RequestService, ASocketThatCannotBeReachedCountsAsNoServiceWithALine) {
  // A runtime folder that is not ours: nothing is connected to or written.
  vandu::testing::ServiceFolders folders;
  FakeService service(folders.env, "vandu-test-pipe");
  service.script({"{\"result\":\"ok\"}\n"});
  // The service was started under the real user id. Changing the id only now makes the client take
  // the unchanged runtime folder for another user's.
  folders.env.set_user_id(getuid() + 1);
  Lines lines;
  const auto got = request_service(StatusRequest{}, folders.env, lines.sink());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IpcError::Kind::NotRunning);
  EXPECT_THAT(lines.text(), HasSubstr("vandu-ui: cannot reach the service: "));
  EXPECT_THAT(lines.text(), HasSubstr("it belongs to another user"));
  // No connection at all shows that the folder's owner is checked before the socket is touched.
  EXPECT_EQ(service.connections(), 0);
}

TEST(RequestService, EveryFailureOfTheConnectionIsNoServiceAndEveryOtherIsAFault) {
  struct Case {
    PipeError::Kind kind;
    IpcError::Kind seen;
    std::string text;
    // Whether a warning line is written. ForeignPeer and Unreachable look like NotRunning to the
    // caller, so the line is the only place where their reason survives.
    bool line;
  };
  const std::vector<Case> cases = {
      {PipeError::Kind::NotRunning, IpcError::Kind::NotRunning,
       "the Vandu background service isn't running", false},
      {PipeError::Kind::ForeignPeer, IpcError::Kind::NotRunning,
       "the Vandu background service isn't running", true},
      {PipeError::Kind::Unreachable, IpcError::Kind::NotRunning,
       "the Vandu background service isn't running", true},
      {PipeError::Kind::NoAnswer, IpcError::Kind::NoAnswer,
       "the Vandu background service did not answer", false},
      {PipeError::Kind::BadName, IpcError::Kind::PipeFailure, "the text", false},
      {PipeError::Kind::Io, IpcError::Kind::PipeFailure, "the text", false},
      {PipeError::Kind::BadReply, IpcError::Kind::PipeFailure, "the text", false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a line written for one cannot satisfy or spoil the next.
    Lines lines;
    const IpcError error = ipc_error_of(PipeError::of(c.kind, "the text"), lines.sink());
    EXPECT_EQ(error.kind, c.seen) << int(c.kind);
    EXPECT_EQ(ipc_error_text(error), c.text) << int(c.kind);
    EXPECT_EQ(lines.text(), c.line ? "vandu-ui: cannot reach the service: the text\n" : "")
        << int(c.kind);
  }
}

// Counts the requests of a sink.
class CountingSink final : public RequestSink {
 public:
  explicit CountingSink(RequestSink& inner) : inner_(inner) {}
  void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) override {
    ++sent;
    inner_.send(std::move(request), std::move(answers));
  }
  // A plain int without a lock, so requests must be sent on the thread that reads the count, as
  // App does here.
  int sent = 0;

 private:
  RequestSink& inner_;
};

// Counts what a client is asked.
class CountingClient final : public ServiceClient {
 public:
  explicit CountingClient(const ServiceClient& inner) : inner_(inner) {}
  std::expected<Response, IpcError> request(const Request& request) const override {
    ++requests;
    return inner_.request(request);
  }
  // Mutable because the interface's request is const.
  mutable std::atomic<int> requests{0};

 private:
  const ServiceClient& inner_;
};

// The objects refer to those declared before them and are destroyed in reverse, so the app goes
// first and the warning lines last.
TEST(Workers, AServiceThatNeverAnswersHoldsOneRequestWhileTheWindowGoesOn) {
  vandu::testing::ServiceFolders folders;
  FakeService service(folders.env, "vandu-test-pipe");
  service.script({kNeverAnswer});
  Lines lines;
  const auto client = std::make_shared<PipeServiceClient>(folders.env, lines.sink());
  const auto launcher = std::make_shared<testing::CountingLauncher>();
  platform::FakeClock clock;
  WorkerRequestSink workers(client, launcher, clock, lines.sink());
  CountingSink sink(workers);
  App app(AppServices{sink, clock, *launcher, nullptr}, AppSettings{"https://a.test", "/f"});
  // No frame has been drawn yet, so this connection comes from a request that App sends on
  // construction. Waiting for it makes sure that a worker is really held up before time moves on.
  ASSERT_TRUE(eventually([&] { return service.connections() == 1; }));
  // Ten frames of 1500 ms let 15 seconds pass on the fake clock without any real waiting. A window
  // that asked again before its first answer came would send more than one request.
  for (int i = 0; i < 10; ++i) {
    clock.advance(std::chrono::milliseconds(1500));
    app.update();
  }
  EXPECT_EQ(sink.sent, 1);
  EXPECT_EQ(app.requests_in_flight(), 1u);

  // Once the service gives up, the worker's answer arrives in a frame.
  service.release();
  // The update belongs inside the condition: answers are taken in by a frame, so without it the
  // request would stay in flight until the wait gave up.
  ASSERT_TRUE(eventually([&] {
    app.update();
    return app.requests_in_flight() == 0;
  }));
  EXPECT_THAT(app.error_line().value_or(""),
              HasSubstr("did not answer properly (connection closed)"));
  EXPECT_EQ(lines.text(), "");
}

TEST(EnsureServiceRunning, AServiceThatAnswersIsAskedOnceAndNothingIsStarted) {
  vandu::testing::ServiceFolders folders;
  FakeService service(folders.env, "vandu-test-pipe");
  service.script({"{\"result\":\"status\",\"remembered\":false}\n"});
  const PipeServiceClient pipe(folders.env, nullptr);
  CountingClient client(pipe);
  testing::CountingLauncher launcher;
  platform::FakeClock clock;
  ensure_service_running(client, launcher, clock);
  // The first answer settles it: no second request, no start and no pause between tries.
  EXPECT_EQ(client.requests, 1);
  EXPECT_EQ(launcher.starts, 0);
  EXPECT_EQ(clock.slept().count(), 0);
}

// Fails every request in the same way.
class FailingClient final : public ServiceClient {
 public:
  explicit FailingClient(IpcError error) : error_(std::move(error)) {}
  std::expected<Response, IpcError> request(const Request&) const override {
    ++requests;
    return std::unexpected(error_);
  }
  mutable std::atomic<int> requests{0};

 private:
  IpcError error_;
};

// NoAnswer differs from NotRunning in that something holds the socket, so starting another copy
// would be of no use.
TEST(EnsureServiceRunning, AServiceThatDoesNotAnswerInTimeIsThereAndNothingIsStarted) {
  FailingClient client(IpcError::no_answer());
  testing::CountingLauncher launcher;
  platform::FakeClock clock;
  ensure_service_running(client, launcher, clock);
  EXPECT_EQ(client.requests, 1);
  EXPECT_EQ(launcher.starts, 0);
  EXPECT_EQ(clock.slept().count(), 0);
}

TEST(EnsureServiceRunning, WithNoServiceToStartItStillMakesItsFiftyTries) {
  // A started program gets its environment from this process, so the client has to look for the
  // socket in the same one.
  const platform::Environment& env = platform::process_environment();
  Lines lines;
  const PipeServiceClient pipe(env, lines.sink());
  CountingClient client(pipe);
  ProgramLauncher launcher(lines.sink(), "vandu-syncd-not-installed");
  platform::FakeClock clock;
  ensure_service_running(client, launcher, clock);
  // One request before the start and fifty after it, each of the fifty with a pause of 200 ms: 50
  // × 200 ms is 10 seconds, all on the fake clock. The failed start does not cut the tries short.
  EXPECT_EQ(client.requests, 51);
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(50 * 200));
  EXPECT_THAT(lines.text(), HasSubstr("vandu-ui: cannot start "));
  EXPECT_THAT(lines.text(), HasSubstr("vandu-syncd-not-installed: No such file or directory"));
}

TEST(EnsureServiceRunning, StartsTheServiceBesideTheProgramAndWaitsForItsAnswer) {
  const platform::Environment& env = platform::process_environment();
  Lines lines;
  const PipeServiceClient client(env, lines.sink());
  // Nobody may answer beforehand, or the test would pass on a service that it did not start.
  ASSERT_FALSE(client.request(StatusRequest{}));
  ProgramLauncher launcher(lines.sink());
  // A real process needs real time to open its socket; a fake clock would run through the tries at
  // once.
  ensure_service_running(client, launcher, platform::real_clock());
  const auto status = client.request(StatusRequest{});
  ASSERT_TRUE(status) << ipc_error_text(status.error()) << lines.text();
  ASSERT_TRUE(std::holds_alternative<DaemonStatus>(*status));
  // The version that the test service reports when no status file is set for it.
  EXPECT_EQ(std::get<DaemonStatus>(*status).daemon_version, "0.1.1");
  EXPECT_EQ(lines.text(), "");
  // Ends the started copy, which would otherwise linger until its idle limit. It answers before it
  // exits, hence the repeated check below.
  ASSERT_TRUE(client.request(ShutdownRequest{}));
  EXPECT_TRUE(eventually([&] { return !client.request(StatusRequest{}); }));
}

TEST(SingleInstance, TheSecondClaimFindsTheLockHeldUntilTheFirstLetsGo) {
  vandu::testing::ServiceFolders folders;
  const auto paths = window_instance_paths(folders.env);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->lock.parent_path(), folders.run());
  EXPECT_THAT(paths->lock.filename().string(),
              ::testing::MatchesRegex("vandu-ui-[0-9a-f]{12}\\.instance\\.lock"));
  EXPECT_THAT(paths->raise_socket.filename().string(),
              ::testing::MatchesRegex("vandu-ui-[0-9a-f]{12}\\.sock"));
  auto first = claim_window_instance(*paths);
  // Two layers: the outer value is missing when claiming failed, the inner one is empty when
  // another holder has the lock. A held lock is thus a normal result and not an error.
  ASSERT_TRUE(first && *first);
  auto second = claim_window_instance(*paths);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  first->reset();
  auto third = claim_window_instance(*paths);
  ASSERT_TRUE(third && *third);
}

TEST(SingleInstance, TheFirstWindowHearsRaiseFromItsOwnUserOnly) {
  vandu::testing::ServiceFolders folders;
  const auto paths = window_instance_paths(folders.env);
  ASSERT_TRUE(paths);
  EXPECT_FALSE(ask_window_to_raise(paths->raise_socket, getuid()));  // nobody listens yet

  // The mutex, condition variable and count are used by the listener's callback, so they are
  // declared before the listener and outlive it.
  std::mutex mu;
  std::condition_variable cv;
  int raised = 0;
  Lines lines;
  auto listener = RaiseListener::start(
      paths->raise_socket, getuid(),
      [&] {
        std::lock_guard lock(mu);
        ++raised;
        cv.notify_all();
      },
      lines.sink());
  ASSERT_TRUE(listener) << listener.error();

  // A silent client and a wrong word are not a raise, and hold nothing up for more than the
  // listener's few seconds, even while the silent one stays connected.
  auto silent = platform::UnixStream::connect(paths->raise_socket);
  ASSERT_TRUE(silent);
  auto wrong = platform::UnixStream::connect(paths->raise_socket);
  ASSERT_TRUE(wrong);
  ASSERT_TRUE(write_line(*wrong, "raise please"));
  // Closing the writing side lets the listener see the end of this client's input, unlike the
  // silent one, which stays open.
  wrong->finish_writing();

  ASSERT_TRUE(ask_window_to_raise(paths->raise_socket, getuid()));
  {
    std::unique_lock lock(mu);
    // The condition is checked before waiting, so a raise that came before this line is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return raised == 1; }));
  }
  // A listener of another user is not asked.
  const auto foreign = ask_window_to_raise(paths->raise_socket, getuid() + 1);
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error(), HasSubstr("is served by another user"));

  // Stopping does not wait for a client that never writes.
  auto idle = platform::UnixStream::connect(paths->raise_socket);
  ASSERT_TRUE(idle);
  listener->reset();
  std::lock_guard lock(mu);
  // Counted once the listener is gone, so that a raise wrongly taken from the silent, wrong or
  // foreign client would show as 2 or more.
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(lines.text(), "");
}

}  // namespace
}  // namespace vandu::ui
