// The listening socket's first-instance lock (a second listener, a socket file left by a killed
// process, something else at the name or at the lock's name), the peer's user id, the stream's
// behaviour when the other end goes away, and the deadline that ends a connect, read or write
// that the other end would hold up for good.
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using testing::TempFolder;
using vandu::testing::mode_of;
using vandu::testing::slurp;

TEST(UnixListener, BindsAPrivateSocketUnderItsLockAndRemovesItAtTheEnd) {
  TempFolder dir;
  {
    auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_EQ(mode_of(dir / "s"), 0600u);
    EXPECT_EQ(mode_of(dir / "s.lock"), 0600u);

    auto client = UnixStream::connect(dir / "s");
    ASSERT_TRUE(client) << client.error().text();
    auto served = listener->accept();
    ASSERT_TRUE(served && *served);
    EXPECT_EQ(client->peer_uid(), getuid());
    EXPECT_EQ((*served)->peer_uid(), getuid());

    ASSERT_TRUE(client->write_all("ping"));
    char buffer[8] = {};
    EXPECT_EQ((*served)->read_some(buffer), 4u);
    EXPECT_EQ(std::string_view(buffer, 4), "ping");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "s"));
  EXPECT_TRUE(std::filesystem::exists(dir / "s.lock"));  // a lock file is never removed
}

TEST(UnixListener, ASecondListenerIsRefusedAndTheFirstGoesOn) {
  TempFolder dir;
  auto first = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_TRUE(first);
  auto second = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  EXPECT_NE(second.error().text().find("s.lock"), std::string::npos) << second.error().text();

  auto client = UnixStream::connect(dir / "s");
  ASSERT_TRUE(client) << client.error().text();
  auto served = first->accept();
  EXPECT_TRUE(served && *served);
}

TEST(UnixListener, TakesOverTheSocketOfAKilledListener) {
  TempFolder dir;
  const std::string path = (dir / "s").string();
  const std::string lock = (dir / "s.lock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  // The child is an earlier service: it holds the lock and listens until it is killed, and so
  // leaves its socket file behind. Only system calls run between fork and _exit.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) == 0 && fd >= 0 &&
                    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    listen(fd, 4) == 0;
    const char byte = ok ? '1' : '0';
    [[maybe_unused]] auto n = write(ready[1], &byte, 1);
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, '1');
  EXPECT_EQ(UnixListener::listen(dir / "s", dir / "s.lock").error().code, EWOULDBLOCK);

  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(std::filesystem::is_socket(dir / "s"));
  EXPECT_EQ(UnixStream::connect(dir / "s").error().code, ECONNREFUSED);

  auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_TRUE(listener) << listener.error().text();
  auto client = UnixStream::connect(dir / "s");
  EXPECT_TRUE(client) << client.error().text();
}

TEST(UnixListener, LeavesAnythingButASocketAlone) {
  TempFolder dir;
  std::ofstream(dir / "s") << "precious";
  auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().code, EEXIST);
  EXPECT_EQ(slurp(dir / "s"), "precious");
  // The lock was given up again.
  std::filesystem::remove(dir / "s");
  EXPECT_TRUE(UnixListener::listen(dir / "s", dir / "s.lock"));
}

TEST(UnixListener, ALockFileThatIsALinkOrAPipeIsRefusedByName) {
  TempFolder dir;
  std::ofstream(dir / "target") << "x";
  std::filesystem::create_symlink(dir / "target", dir / "link.lock");
  ASSERT_EQ(::mkfifo((dir / "pipe.lock").c_str(), 0600), 0);
  for (const auto& [lock, code] : {std::pair{"link.lock", ELOOP}, std::pair{"pipe.lock", EINVAL}}) {
    SCOPED_TRACE(lock);
    auto listener = UnixListener::listen(dir / "s", dir / lock);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().code, code);
    EXPECT_NE(listener.error().text().find((dir / lock).string()), std::string::npos)
        << listener.error().text();
    EXPECT_FALSE(std::filesystem::exists(dir / "s"));
  }
  EXPECT_EQ(slurp(dir / "target"), "x");
}

TEST(UnixListener, StopEndsAWaitingAccept) {
  TempFolder dir;
  auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_TRUE(listener);
  std::thread stopper([&] { listener->stop(); });
  auto next = listener->accept();
  stopper.join();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_FALSE(*listener->accept());  // and every later one
}

TEST(UnixStream, RefusesWhatItCannotReach) {
  TempFolder dir;
  EXPECT_EQ(UnixStream::connect(dir / "nobody").error().code, ENOENT);
  const std::string long_name(max_socket_path_bytes(), 'n');
  EXPECT_EQ(UnixStream::connect(dir / long_name).error().code, ENAMETOOLONG);
  EXPECT_EQ(UnixListener::listen(dir / long_name, dir / "l.lock").error().code, ENAMETOOLONG);
}

TEST(UnixStream, APeerThatVanishedIsAnErrorOrTheEndNeverASignal) {
  TempFolder dir;
  auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_TRUE(listener);
  auto client = UnixStream::connect(dir / "s");
  ASSERT_TRUE(client);
  auto served = std::move(**listener->accept());
  ASSERT_TRUE(client->write_all("unread"));
  *client = std::move(*UnixStream::connect(dir / "s"));  // the first connection closes

  // Without MSG_NOSIGNAL this write would end the test process with SIGPIPE.
  const std::string chunk(1 << 16, 'z');
  std::expected<void, OsError> written;
  for (int i = 0; i < 64 && written; ++i) {
    written = served.write_all(chunk);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, EPIPE);

  char buffer[16];
  auto read = served.read_some(buffer);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 6u);  // what was sent before the close is still there, then the end
  EXPECT_EQ(served.read_some(buffer), 0u);
}

// Runs `wait` on a thread of its own and gives its error code; when it has not returned within a
// generous time, `unblock` makes the other end let it go, so that a missing deadline fails the
// test instead of hanging it.
int error_code_of(const std::function<std::expected<void, OsError>()>& wait,
                  const std::function<void()>& unblock) {
  auto done = std::async(std::launch::async, wait);
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    unblock();
    static_cast<void>(done.get());
    ADD_FAILURE() << "the wait did not end at its deadline";
    return 0;
  }
  auto result = done.get();
  return result ? 0 : result.error().code;
}

MonoTime soon() {
  return real_clock().monotonic_now() + std::chrono::milliseconds(200);
}

TEST(UnixStream, ADeadlineEndsAConnectAReadAndAWriteThatThePeerHoldsUp) {
  TempFolder dir;
  {
    // A listener that accepts nobody, with room in its backlog for one connection only.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "full").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    auto first = UnixStream::connect(dir / "full");
    ASSERT_TRUE(first) << first.error().text();
    const int code = error_code_of(
        [&]() -> std::expected<void, OsError> {
          auto second = UnixStream::connect(dir / "full", soon());
          if (!second) {
            return std::unexpected(second.error());
          }
          return {};
        },
        [&] { ::close(accept(fd, nullptr, nullptr)); });
    EXPECT_EQ(code, ETIMEDOUT);
    ::close(fd);
  }

  auto listener = UnixListener::listen(dir / "s", dir / "s.lock");
  ASSERT_TRUE(listener);
  auto client = UnixStream::connect(dir / "s", soon());
  ASSERT_TRUE(client);
  auto served = std::move(**listener->accept());
  EXPECT_EQ(error_code_of(
                [&]() -> std::expected<void, OsError> {
                  char buffer[16];
                  auto read = client->read_some(buffer);
                  if (!read) {
                    return std::unexpected(read.error());
                  }
                  return {};
                },
                [&] { served.shut_down(); }),
            ETIMEDOUT);

  // Far more than the socket's buffers hold, to a peer that never reads.
  client->set_deadline(soon());
  const std::string chunk(8 << 20, 'w');
  EXPECT_EQ(error_code_of([&] { return client->write_all(chunk); }, [&] { served.shut_down(); }),
            ETIMEDOUT);

  // Without a deadline the stream waits as before, and what the peer sends still arrives.
  client->set_deadline(std::nullopt);
  ASSERT_TRUE(served.write_all("late"));
  char buffer[8] = {};
  EXPECT_EQ(client->read_some(buffer), 4u);
}

}  // namespace
}  // namespace vandu::platform
