// The service's socket end to end, on real sockets in a temporary runtime folder: framing of
// odd request lines, bad requests and what the log says of them (never a password), many
// clients at once, clients that vanish, a connection thread that cannot start, a foreign user's
// connection, the service's limits (a connection that sends no line in time, a reply nobody
// takes, the number served at once), a stop that waits for its connections, and the client's own
// refusals and time limits.
#include "syncd/pipe_server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/log_files.h"
#include "desktop/pipe_client.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "tests/support/file_probe.h"
#include "tests/support/service_folders.h"

namespace vandu {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::slurp;

constexpr auto kSafetyNet = std::chrono::seconds(60);
// The time limit of a test's own exchange: far beyond what a served request takes, short enough
// that a test whose service holds it fails within seconds.
constexpr auto kClientLimit = std::chrono::seconds(10);

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = open_pipe_listener(folders.env, "vandu-test-pipe");
    ASSERT_TRUE(listener) << listener.error().text();
    socket_ = listener->path();
    server_ = std::make_unique<PipeServer>(
        std::move(*listener), [this](Request request) { return handle(std::move(request)); }, log_,
        getuid(), starter_, platform::real_clock(), limits_);
    server_->start();
  }
  void TearDown() override {
    if (server_) {
      server_->stop();
    }
  }

  virtual Response handle(Request request) {
    std::lock_guard lock(mu_);
    handled_.push_back(std::move(request));
    return OkResponse{};
  }

  // Sends `bytes` as they are, ends the writing direction when asked, and gives everything the
  // service wrote back before it closed.
  std::string exchange(std::string_view bytes, bool finish = true) {
    auto stream = platform::UnixStream::connect(socket_, deadline());
    EXPECT_TRUE(stream) << stream.error().text();
    // A service that closes at once (a connection it cannot serve) may refuse the bytes.
    (void)stream->write_all(bytes);
    if (finish) {
      stream->finish_writing();
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
      auto n = stream->read_some(buffer);
      if (!n || *n == 0) {
        return reply;
      }
      reply.append(buffer, *n);
    }
  }

  static platform::MonoTime deadline() {
    return platform::real_clock().monotonic_now() + kClientLimit;
  }
  std::string log_text() const { return slurp(folders.data() / log_file_today()); }
  static std::string log_file_today() {
    return log_file_name(std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())));
  }

  testing::ServiceFolders folders;
  ServiceLog log_{folders.env};
  ThreadStarter starter_;    // the default unless a test sets it before SetUp
  PipeServerLimits limits_;  // likewise
  std::filesystem::path socket_;
  std::unique_ptr<PipeServer> server_;
  std::mutex mu_;
  std::vector<Request> handled_;
};

const std::string kNotUnderstood =
    R"({"result":"error","message":"this Vandu service does not understand the request; )"
    R"(restart Vandu"})"
    "\n";

TEST_F(PipeServerTest, OddlyFramedRequestsAreReadAndAnswered) {
  const std::string big_mount = [] {
    MountRequest mount{"/home/ann/Vandu", SyncMode::Sync, {}, false, true};
    for (int i = 0; i < 2000; ++i) {
      mount.excluded.push_back("folder number " + std::to_string(i));
    }
    return request_text(mount);
  }();
  ASSERT_GT(big_mount.size(), 4 * kPipeBufferBytes);
  struct Case {
    std::string bytes;
    bool finish;
  };
  const Case cases[] = {
      {"{\"cmd\":\"status\"}\n", false},        {"{\"cmd\":\"status\"}\r\n", false},
      {"{\"cmd\":\"status\"}", true},  // no final line feed: the end of the stream ends it
      {"  {\"cmd\":\"pause\"}  \t\r\n", false}, {big_mount + "\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(c.bytes, c.finish), "{\"result\":\"ok\"}\n") << c.bytes.substr(0, 40);
  }
  std::lock_guard lock(mu_);
  ASSERT_EQ(handled_.size(), 5u);
  EXPECT_EQ(handled_[3], Request(PauseRequest{}));
  EXPECT_EQ(std::get<MountRequest>(handled_[4]).excluded.size(), 2000u);
  EXPECT_THAT(log_text(), HasSubstr("] ipc listening\n"));
}

TEST_F(PipeServerTest, BadRequestsAreLoggedAndAnsweredWithoutReachingTheHandler) {
  struct Case {
    std::string bytes;
    std::string logged;
  };
  const Case cases[] = {
      {"{\"cmd\":\"status\"}{\"cmd\":\"status\"}\n",
       "bad request: trailing characters at line 1 column 17"},
      {"{\"cmd\":\"status\"} and more\n", "bad request: trailing characters at line 1 column 18"},
      {"{\"cmd\":\"st\xff\"}\n", "bad request: stream did not contain valid UTF-8"},
      {"{\"cmd\":\"Status\"}\n", "bad request: unknown variant, expected one of `login`"},
      {"\n", "bad request: EOF while parsing a value at line 1 column 0"},
      {"", "bad request: connection closed"},  // connect and close without a byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(c.bytes), kNotUnderstood) << c.bytes;
    EXPECT_THAT(log_text(), HasSubstr(c.logged));
  }
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(handled_.empty());
  }
  // Connecting and closing at once costs the service only a failed reply.
  { auto gone = platform::UnixStream::connect(socket_); }
  EXPECT_EQ(exchange("{\"cmd\":\"status\"}\n"), "{\"result\":\"ok\"}\n");
}

TEST_F(PipeServerTest, AMalformedLoginNeverPutsItsSecretsInTheLog) {
  for (const char* line : {
           R"({"cmd":"login","server":"https://s","email":"ann@example.com","password":"hunter2",)"
           R"("code":"654321","remember":"yes"})",
           R"({"cmd":"login","server":"https://s","email":"ann@example.com","password":"hunter2",)"
           R"("code":654321,"remember":true})",
           R"({"cmd":"login","password":"hunter2","code":"654321")",
           R"({"cmd":"login","password":"hunter2","code":"654321"} hunter2)",
           R"({"cmd":"login","password":hunter2,"code":"654321","remember":true})",
       }) {
    EXPECT_EQ(exchange(std::string(line) + "\n"), kNotUnderstood);
  }
  const std::string text = log_text();
  EXPECT_THAT(text, HasSubstr("bad request: invalid type: string, expected a boolean for key "
                              "`remember`"));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, Not(HasSubstr("654321")));
}

TEST_F(PipeServerTest, ClientsSendRequestsAndReadReplies) {
  auto reply = send_request("vandu-test-pipe", StatusRequest{}, folders.env);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response(OkResponse{}));
  std::lock_guard lock(mu_);
  EXPECT_EQ(handled_.at(0), Request(StatusRequest{}));
}

// Answers only once `expected` requests are being handled at the same time, so that the test
// passes only when the server serves them in parallel.
class ParallelServerTest : public PipeServerTest {
 protected:
  static constexpr int kClients = 50;

  Response handle(Request) override {
    std::unique_lock lock(mu_);
    ++arrived_;
    all_.notify_all();
    all_.wait_for(lock, kSafetyNet, [this] { return arrived_ >= kClients; });
    return ErrorResponse{std::to_string(arrived_)};
  }

  std::condition_variable all_;
  int arrived_ = 0;
};

TEST_F(ParallelServerTest, FiftyClientsAtOnceAreAllServedTogether) {
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto reply = send_request("vandu-test-pipe", StatusRequest{}, folders.env);
      if (reply && *reply == Response(ErrorResponse{std::to_string(kClients)})) {
        ++answered;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered.load(), kClients);
}

// Holds its reply until the test has closed the client, then answers with a reply far larger
// than the socket's buffers.
class VanishingClientTest : public PipeServerTest {
 protected:
  Response handle(Request request) override {
    std::unique_lock lock(mu_);
    if (std::holds_alternative<PauseRequest>(request)) {
      arrived_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kSafetyNet, [this] { return gone_; });
      return ErrorResponse{std::string(4 << 20, 'r')};
    }
    return OkResponse{};
  }

  std::condition_variable changed_;
  bool arrived_ = false;
  bool gone_ = false;
};

TEST_F(VanishingClientTest, AClientThatVanishesBeforeItsReplyHarmsNobody) {
  {
    auto stream = platform::UnixStream::connect(socket_);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(write_line(*stream, request_text(PauseRequest{})));
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, kSafetyNet, [this] { return arrived_; }));
  }
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    changed_.notify_all();
  }
  // The service is still there and answers the next client.
  auto reply = send_request("vandu-test-pipe", StatusRequest{}, folders.env);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response(OkResponse{}));
}

class FailingStarterTest : public PipeServerTest {
 protected:
  void SetUp() override {
    starter_ = [this](std::function<void()> body) -> std::expected<void, std::string> {
      if (refuse_.exchange(false)) {
        return std::unexpected(std::string("failed to spawn thread"));
      }
      std::thread(std::move(body)).detach();
      return {};
    };
    PipeServerTest::SetUp();
  }
  std::atomic<bool> refuse_{true};
};

TEST_F(FailingStarterTest, AConnectionWhoseThreadCannotStartIsClosedAndTheListenerGoesOn) {
  EXPECT_EQ(exchange("{\"cmd\":\"status\"}\n"), "");
  EXPECT_THAT(log_text(), HasSubstr("could not serve a pipe connection: failed to spawn thread"));
  EXPECT_EQ(exchange("{\"cmd\":\"status\"}\n"), "{\"result\":\"ok\"}\n");
}

// Holds every `status` in the handler until the test lets go, counting how many are held at once.
class HeldServerTest : public PipeServerTest {
 protected:
  Response handle(Request request) override {
    std::unique_lock lock(mu_);
    if (std::holds_alternative<PauseRequest>(request)) {
      return ErrorResponse{std::string(4 << 20, 'r')};  // far more than the socket's buffers
    }
    ++held_;
    most_held_ = std::max(most_held_, held_);
    changed_.notify_all();
    changed_.wait_for(lock, kSafetyNet, [this] { return let_go_; });
    --held_;
    ++done_;
    return OkResponse{};
  }
  bool wait_until_held(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kSafetyNet, [&] { return held_ == count; });
  }
  void let_go() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    changed_.notify_all();
  }

  std::condition_variable changed_;
  int held_ = 0;
  int most_held_ = 0;
  int done_ = 0;
  bool let_go_ = false;
};

class ShortLimitsTest : public HeldServerTest {
 protected:
  ShortLimitsTest() {
    limits_.connections = 2;
    limits_.request_time = std::chrono::milliseconds(300);
    limits_.reply_time = std::chrono::milliseconds(300);
  }
};

// Only the reply's time is short: whatever is left of the request's time cannot end the write.
class ShortReplyTimeTest : public ShortLimitsTest {
 protected:
  ShortReplyTimeTest() { limits_.request_time = kSafetyNet; }
};

TEST_F(ShortLimitsTest, AConnectionThatSendsNoWholeLineInTimeIsClosedUnanswered) {
  for (const char* bytes : {"", "{\"cmd\":\"sta"}) {
    SCOPED_TRACE(bytes);
    auto stream = platform::UnixStream::connect(socket_, deadline());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->write_all(bytes));
    char buffer[64];
    auto read = stream->read_some(buffer);  // closed by the service, not by the test's limit
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, 0u);
  }
  EXPECT_THAT(log_text(),
              HasSubstr("pipe: closed a connection that sent no whole request in time"));
  EXPECT_THAT(log_text(), Not(HasSubstr("bad request")));
  let_go();
  EXPECT_EQ(exchange("{\"cmd\":\"status\"}\n"), "{\"result\":\"ok\"}\n");
}

TEST_F(ShortReplyTimeTest, AReplyThatNobodyTakesIsGivenUpAndItsPlaceServesTheNext) {
  // Two clients that ask and never read their large replies take both places.
  std::vector<platform::UnixStream> silent;
  for (int i = 0; i < 2; ++i) {
    auto stream = platform::UnixStream::connect(socket_, deadline());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(write_line(*stream, request_text(PauseRequest{})));
    silent.push_back(std::move(*stream));
  }
  let_go();
  auto reply = send_request("vandu-test-pipe", StatusRequest{}, folders.env, kClientLimit);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response(OkResponse{}));
}

TEST_F(ShortLimitsTest, NoMoreConnectionsAreServedAtOnceThanTheLimitAndTheRestWait) {
  constexpr int kClients = 5;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      if (send_request("vandu-test-pipe", StatusRequest{}, folders.env, kClientLimit)) {
        ++answered;
      }
    });
  }
  ASSERT_TRUE(wait_until_held(2));
  // The others are connected by now, waiting in the backlog; none of them is served.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  let_go();
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered.load(), kClients);
  std::lock_guard lock(mu_);
  EXPECT_EQ(most_held_, 2);
}

TEST_F(HeldServerTest, StopWaitsForTheConnectionsItServes) {
  std::thread client(
      [&] { static_cast<void>(send_request("vandu-test-pipe", StatusRequest{}, folders.env)); });
  ASSERT_TRUE(wait_until_held(1));
  std::atomic<bool> stopped{false};
  int done_when_stopped = -1;
  std::thread stopper([&] {
    server_->stop();
    std::lock_guard lock(mu_);
    done_when_stopped = done_;
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load());
  let_go();
  stopper.join();
  client.join();
  EXPECT_EQ(done_when_stopped, 1);  // the handler had returned before stop() did
}

// Runs `child` in a forked process as the user nobody (65534); its exit status comes back.
// Only system calls may run in the child: the test process has threads.
template <typename Child>
int as_nobody(const Child& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(90);
    }
    _exit(child());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

TEST_F(PipeServerTest, AConnectionFromAnotherUserIsDroppedWithoutAReply) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user";
  }
  // Open the way to the socket, as a careless setup might: the peer check must still hold.
  for (const auto& path : {folders.tmp.path(), folders.tmp / "run", folders.run()}) {
    ASSERT_EQ(chmod(path.c_str(), 0711), 0);
  }
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  const sockaddr_un address = address_of(socket_);
  const std::string request = "{\"cmd\":\"status\"}\n";

  const int status = as_nobody([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return 2;
    }
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      return 3;
    }
    // Closed without a reply: the end of the stream, or a reset since the request was unread.
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log_text(), HasSubstr("pipe: dropped a connection from another user (uid 65534)"));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(handled_.empty());
}

TEST(PipeClient, FindsNoServiceAtOnce) {
  testing::ServiceFolders folders;
  auto reply = send_request("nobody-listens", StatusRequest{}, folders.env);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, PipeError::Kind::NotRunning);
  EXPECT_EQ(reply.error().text(), "No such file or directory (os error 2)");
  auto bad = send_request("../elsewhere", StatusRequest{}, folders.env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid named pipe path: ../elsewhere");
}

TEST(PipeClient, RefusesASocketServedByAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to listen as another user";
  }
  testing::ServiceFolders folders;
  const auto open_dir = folders.tmp / "open";
  std::filesystem::create_directory(open_dir);
  ASSERT_EQ(chmod(folders.tmp.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  const sockaddr_un address = address_of(open_dir / "s");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char ok = '0';
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd, 4) == 0) {
        ok = '1';
      }
    }
    [[maybe_unused]] auto n = write(ready[1], &ok, 1);
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  // A link in our own runtime folder leads to the foreign socket.
  ASSERT_TRUE(pipe_path(folders.env, "x"));
  std::filesystem::create_symlink(open_dir / "s", folders.run() / "foreign");
  // The foreign listener never answers: were the peer not checked, the time limit would end the
  // exchange within seconds, as NoAnswer.
  auto reply = send_request("foreign", StatusRequest{}, folders.env, std::chrono::seconds(2));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, PipeError::Kind::ForeignPeer);
  EXPECT_THAT(reply.error().text(), HasSubstr("served by another user (uid 65534)"));
}

TEST(PipeClient, CapsTheReplyLineAndRefusesWhatIsNotAReply) {
  testing::ServiceFolders folders;
  auto path = pipe_path(folders.env, "raw");
  ASSERT_TRUE(path);
  auto listener = platform::UnixListener::listen(*path, pipe_lock_path(*path));
  ASSERT_TRUE(listener);
  // A reply line of exactly the cap, its line feed included, and one a byte longer.
  std::string at_cap = "{\"result\":\"ok\"}";
  at_cap += std::string(kMaxPipeReplyBytes - at_cap.size() - 1, ' ') + "\n";
  ASSERT_EQ(at_cap.size(), kMaxPipeReplyBytes);
  const std::vector<std::string> replies = {
      at_cap, " " + at_cap, "{\"result\":\"status\"}\n", "{\"result\":\"ok\"}\r\n", "",
  };
  std::thread server([&] {
    for (const auto& text : replies) {
      auto next = listener->accept();
      if (!next || !*next) {
        return;
      }
      std::string line;
      static_cast<void>(LineReader(**next).read_line(line));
      static_cast<void>((*next)->write_all(text));
    }
  });
  std::vector<std::expected<Response, PipeError>> seen;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    seen.push_back(send_request("raw", StatusRequest{}, folders.env, kClientLimit));
  }
  server.join();
  ASSERT_TRUE(seen[0]) << seen[0].error().text();
  EXPECT_EQ(*seen[0], Response(OkResponse{}));
  ASSERT_FALSE(seen[1]);
  EXPECT_EQ(seen[1].error().kind, PipeError::Kind::BadReply);
  EXPECT_EQ(seen[1].error().text(), "line longer than 16777216 bytes");
  ASSERT_FALSE(seen[2]);
  EXPECT_EQ(seen[2].error().text(), "missing field `remembered`");
  ASSERT_TRUE(seen[3]) << seen[3].error().text();
  ASSERT_FALSE(seen[4]);
  EXPECT_EQ(seen[4].error().text(), "connection closed");
}

// A socket at a pipe name's path, served by hand so that it never answers: its backlog holds
// `backlog` + 1 connections, and `accept_one` takes one and reads its request.
class SilentSocket {
 public:
  SilentSocket(const std::filesystem::path& path, int backlog)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket() { let_go(); }

  void accept_one() {
    const int fd = accept(fd_, nullptr, nullptr);
    char byte = 0;
    while (recv(fd, &byte, 1, 0) == 1 && byte != '\n') {
    }
    accepted_.push_back(fd);
  }
  // Closes everything, so that a client still waiting is let go.
  void let_go() {
    for (int fd : accepted_) {
      close(fd);
    }
    accepted_.clear();
    if (fd_ >= 0) {
      close(std::exchange(fd_, -1));
    }
  }

 private:
  int fd_;
  std::vector<int> accepted_;
};

TEST(PipeClient, AServiceThatDoesNotAnswerInTimeIsNoAnswerWhateverStepItHoldsUp) {
  struct Case {
    const char* name;
    int backlog;
    int taken_before;  // connections made before the client's, which fill a backlog of 0
    bool accepted;     // the client's connection is accepted and its request read
  };
  const Case cases[] = {
      {"never accepted", 4, 0, false},
      {"accepted, read and never answered", 4, 0, true},
      {"a backlog that stays full", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServiceFolders folders;
    auto path = pipe_path(folders.env, "silent");
    ASSERT_TRUE(path);
    SilentSocket service(*path, c.backlog);
    std::vector<platform::UnixStream> before;
    for (int i = 0; i < c.taken_before; ++i) {
      before.push_back(std::move(*platform::UnixStream::connect(*path)));
    }
    auto reply = std::async(std::launch::async, [&] {
      return send_request("silent", StatusRequest{}, folders.env, std::chrono::milliseconds(300));
    });
    if (c.accepted) {
      service.accept_one();
    }
    if (reply.wait_for(kSafetyNet / 4) != std::future_status::ready) {
      service.let_go();
      ADD_FAILURE() << "the exchange did not end at its time limit";
    }
    auto seen = reply.get();
    ASSERT_FALSE(seen);
    EXPECT_EQ(seen.error().kind, PipeError::Kind::NoAnswer);
    EXPECT_EQ(seen.error().text(), "the Vandu background service did not answer");
  }
}

TEST(PipeListener, OnlyTheFirstInstanceListensAndAStaleSocketIsTakenOver) {
  testing::ServiceFolders folders;
  auto path = pipe_path(folders.env, "vandu-test-pipe");
  ASSERT_TRUE(path);
  // A socket file that nobody serves and whose lock nobody holds, as a killed service leaves.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(*path);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);

  auto first = open_pipe_listener(folders.env, "vandu-test-pipe");
  ASSERT_TRUE(first) << first.error().text();
  auto second = open_pipe_listener(folders.env, "vandu-test-pipe");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().text(), HasSubstr("another process holds the lock"));
  EXPECT_TRUE(std::filesystem::is_socket(*path));
}

}  // namespace
}  // namespace vandu
