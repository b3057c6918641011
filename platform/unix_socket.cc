// Unix stream sockets with peer credentials, and the flock that guards the listening socket's
// name: a socket file left behind by a process that was killed would otherwise make every later
// start fail, and without the lock a second instance could remove a live socket.
#include "platform/unix_socket.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace vandu::platform {

namespace {

// A negative number marks an object whose descriptor was moved away, so the destructors and the
// move assignment can call this without checking first.
void close_if_open(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

[[nodiscard]] std::expected<sockaddr_un, OsError> socket_address(
    const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() > max_socket_path_bytes() ||
      text.find('\0') != std::string::npos) {
    return std::unexpected(OsError::from_errno(ENAMETOOLONG));
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Removes what an earlier holder of the lock left at `path`: only a socket, never anything else.
[[nodiscard]] std::expected<void, OsError> remove_stale_socket(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected(OsError::last());
  }
  if (!S_ISSOCK(st.st_mode)) {
    return std::unexpected(
        OsError::refusal(EEXIST, fmt::format("{} exists and is not a socket", path.string())));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// The lock, taken; EWOULDBLOCK while another process holds it. Every error names the lock file.
[[nodiscard]] std::expected<FileLock, OsError> take_lock(const std::filesystem::path& lock_path) {
  auto lock = FileLock::try_lock(lock_path);
  if (!lock) {
    return std::unexpected(lock.error().with_context(lock_path.string()));
  }
  if (!*lock) {
    return std::unexpected(OsError::refusal(
        EWOULDBLOCK, fmt::format("another process holds the lock {}", lock_path.string())));
  }
  return std::move(**lock);
}

// The time left until `deadline`, in whole milliseconds rounded up (poll's unit); 0 once it has
// passed.
int milliseconds_left(MonoTime deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - real_clock().monotonic_now());
  if (left.count() <= 0) {
    return 0;
  }
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

// Bounds a blocking connect: on a local socket it waits while the listener's backlog is full,
// for at most the send time-out. Zero milliseconds: no time-out, as a new socket has.
[[nodiscard]] std::expected<void, OsError> set_send_time_out(int fd, int milliseconds) {
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// Binds with the permission bits 0600 from the start. The umask is the process's, so this is
// meant for start-up, before other threads create files.
[[nodiscard]] std::expected<void, OsError> bind_private(int fd, const sockaddr_un& address) {
  const mode_t previous = ::umask(0177);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int code = errno;
  ::umask(previous);
  if (rc != 0) {
    return std::unexpected(OsError::from_errno(code));
  }
  return {};
}

}  // namespace

std::size_t max_socket_path_bytes() {
  return sizeof(sockaddr_un::sun_path) - 1;
}

[[nodiscard]] std::expected<UnixStream, OsError> UnixStream::connect(
    const std::filesystem::path& path, std::optional<MonoTime> deadline) {
  auto address = socket_address(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  for (;;) {
    if (deadline && milliseconds_left(*deadline) == 0) {
      return std::unexpected(OsError::from_errno(ETIMEDOUT));
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return std::unexpected(OsError::last());
    }
    UnixStream stream(fd);
    stream.deadline_ = deadline;
    if (deadline) {
      if (auto limited = set_send_time_out(fd, std::max(milliseconds_left(*deadline), 1));
          !limited) {
        return std::unexpected(limited.error());
      }
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      // Later writes keep to the stream's deadline, which may be moved or taken away.
      if (deadline) {
        if (auto cleared = set_send_time_out(fd, 0); !cleared) {
          return std::unexpected(cleared.error());
        }
      }
      return stream;
    }
    const int code = errno;
    if (code == EAGAIN && deadline) {
      // The backlog stayed full for the whole send time-out.
      return std::unexpected(OsError::from_errno(ETIMEDOUT));
    }
    if (code != EINTR) {
      return std::unexpected(OsError::from_errno(code));
    }
  }
}

UnixStream::UnixStream(UnixStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), deadline_(other.deadline_) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  if (this != &other) {
    close_if_open(fd_);
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
  }
  return *this;
}

UnixStream::~UnixStream() {
  close_if_open(fd_);
}

[[nodiscard]] std::expected<void, OsError> UnixStream::wait_for(short events) const {
  for (;;) {
    const int left = milliseconds_left(*deadline_);
    if (left == 0) {
      return std::unexpected(OsError::from_errno(ETIMEDOUT));
    }
    pollfd wait{fd_, events, 0};
    const int ready = ::poll(&wait, 1, left);
    if (ready > 0) {
      return {};  // readable, writable, or an error or hang-up that the next call reports
    }
    if (ready < 0 && errno != EINTR) {
      return std::unexpected(OsError::last());
    }
  }
}

[[nodiscard]] std::expected<std::size_t, OsError> UnixStream::read_some(std::span<char> buffer) {
  for (;;) {
    if (deadline_) {
      if (auto ready = wait_for(POLLIN); !ready) {
        return std::unexpected(ready.error());
      }
    }
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), deadline_ ? MSG_DONTWAIT : 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR || (deadline_ && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      continue;
    }
    if (errno == ECONNRESET || errno == EPIPE) {
      return 0;
    }
    return std::unexpected(OsError::last());
  }
}

[[nodiscard]] std::expected<void, OsError> UnixStream::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (deadline_) {
      if (auto ready = wait_for(POLLOUT); !ready) {
        return std::unexpected(ready.error());
      }
    }
    const int flags = MSG_NOSIGNAL | (deadline_ ? MSG_DONTWAIT : 0);
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, flags);
    if (n < 0) {
      if (errno == EINTR || (deadline_ && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<unsigned, OsError> UnixStream::peer_uid() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(OsError::last());
  }
  return static_cast<unsigned>(credentials.uid);
}

// The descriptor stays open until the destructor runs. Closing it here would let its number be
// reused while another thread still reads from it.
void UnixStream::shut_down() {
  ::shutdown(fd_, SHUT_RDWR);
}

void UnixStream::finish_writing() {
  ::shutdown(fd_, SHUT_WR);
}

[[nodiscard]] std::expected<UnixListener, OsError> UnixListener::listen(
    const std::filesystem::path& path, const std::filesystem::path& lock_path) {
  auto address = socket_address(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  // Every failure from here on gives the lock up again, as `lock` goes.
  auto lock = take_lock(lock_path);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  if (auto removed = remove_stale_socket(path); !removed) {
    return std::unexpected(removed.error());
  }
  // Non-blocking, so that a client that gave up between poll and accept never blocks the loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  if (auto bound = bind_private(fd, *address); !bound) {
    ::close(fd);
    return std::unexpected(bound.error());
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const OsError error = OsError::last();
    ::unlink(path.c_str());
    ::close(fd);
    return std::unexpected(error);
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const OsError error = OsError::last();
    ::unlink(path.c_str());
    ::close(fd);
    return std::unexpected(error);
  }
  return UnixListener(fd, std::move(*lock), wake_fd, path);
}

UnixListener::UnixListener(UnixListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lock_(std::move(other.lock_)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      path_(std::move(other.path_)) {}

UnixListener::~UnixListener() {
  if (fd_ >= 0) {
    // The lock is still held, so the name is still ours to remove.
    ::unlink(path_.c_str());
  }
  close_if_open(fd_);
  close_if_open(wake_fd_);
}

[[nodiscard]] std::expected<std::optional<UnixStream>, OsError> UnixListener::accept() {
  for (;;) {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    if ((waits[1].revents & POLLIN) != 0) {
      return std::optional<UnixStream>();
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return std::optional<UnixStream>(UnixStream(fd));
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    return std::unexpected(OsError::last());
  }
}

void UnixListener::stop() {
  // An eventfd takes exactly 8 bytes and adds them to its counter. The write can be refused when
  // the counter is full, but then it is readable already, so the result doesn't matter.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace vandu::platform
