// Unix stream sockets with peer credentials, and the flock that guards the listening socket's
// name: a socket file left behind by a process that was killed would otherwise make every later
// start fail, and without the lock a second instance could remove a live socket.
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

std::expected<sockaddr_un, OsError> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // At least one zero byte must stay after the name in the zero-filled sun_path, hence the limit
  // of its size less one: where sun_path has 108 bytes, 107 pass and 108 are refused. A zero byte
  // inside the path would end the name early and bind or reach a different file. An empty or
  // zero-holding path gets the same ENAMETOOLONG as a long one.
  if (text.empty() || text.size() > max_socket_path_bytes() ||
      text.find('\0') != std::string::npos) {
    return std::unexpected(OsError::from_errno(ENAMETOOLONG));
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Removes what an earlier holder of the lock left at `path`: only a socket, never anything else.
std::expected<void, OsError> remove_stale_socket(const std::filesystem::path& path) {
  struct stat st {};
  // lstat judges the name itself, so a symbolic link is refused below even when it points to a
  // socket.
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
  // A name that vanished since the lstat is already in the wanted state.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// The lock file, opened and locked; EWOULDBLOCK while another process holds it.
std::expected<int, OsError> take_lock(const std::filesystem::path& lock_path) {
  // A symbolic link as the last part of the path makes the open fail. Close-on-exec matters for
  // the lock too: flock belongs to the open file, so a program that inherited the descriptor would
  // keep the lock held after this process ended.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  // The kernel drops the lock when the descriptor closes, also when the process is killed, so a
  // leftover lock file never blocks a later start.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    // Kept before close, which may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      return std::unexpected(OsError::refusal(
          code, fmt::format("another process holds the lock {}", lock_path.string())));
    }
    return std::unexpected(OsError::from_errno(code));
  }
  return fd;
}

// Binds with the permission bits 0600 from the start. The umask is the process's, so this is
// meant for start-up, before other threads create files.
std::expected<void, OsError> bind_private(int fd, const sockaddr_un& address) {
  // bind creates the file with mode 0777 less the umask, and 0777 without 0177 leaves 0600. A
  // chmod after bind would leave a moment in which other users could connect.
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

std::expected<UnixStream, OsError> UnixStream::connect(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  // An interrupted connect may still be under way on its socket, so each attempt closes the old
  // socket and starts with a new one.
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return std::unexpected(OsError::last());
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      return UnixStream(fd);
    }
    const int code = errno;
    ::close(fd);
    if (code != EINTR) {
      return std::unexpected(OsError::from_errno(code));
    }
  }
}

UnixStream::UnixStream(UnixStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    close_if_open(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnixStream::~UnixStream() {
  close_if_open(fd_);
}

std::expected<std::size_t, OsError> UnixStream::read_some(std::span<char> buffer) {
  for (;;) {
    // `buffer` must not be empty: a read of no bytes also gives 0, which callers take for the end
    // of the stream.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == ECONNRESET || errno == EPIPE) {
      return 0;
    }
    return std::unexpected(OsError::last());
  }
}

std::expected<void, OsError> UnixStream::write_all(std::string_view bytes) {
  std::size_t done = 0;
  // send may take a part, so `done` marks where the next call goes on: of 10 bytes with 6 taken,
  // the next call offers 4 from offset 6. After an error the caller isn't told how many bytes had
  // already gone out. Empty input succeeds without a call.
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<unsigned, OsError> UnixStream::peer_uid() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel recorded these credentials when the connection was set up, so they don't follow a
  // later change of user in the peer.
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

std::expected<UnixListener, OsError> UnixListener::listen(const std::filesystem::path& path,
                                                          const std::filesystem::path& lock_path) {
  // Checked before anything is created, so an unusable path leaves neither a lock file nor a
  // socket behind.
  auto address = socket_address(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  auto lock_fd = take_lock(lock_path);
  if (!lock_fd) {
    return std::unexpected(lock_fd.error());
  }
  // From here on, every failure gives the lock up again.
  auto fail = [&](OsError error) {
    ::close(*lock_fd);
    return std::unexpected(std::move(error));
  };
  if (auto removed = remove_stale_socket(path); !removed) {
    return fail(removed.error());
  }
  // Non-blocking, so that a client that gave up between poll and accept never blocks the loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return fail(OsError::last());
  }
  // A failed bind made no file, so nothing is unlinked here; the failures further down remove the
  // name that bind created.
  if (auto bound = bind_private(fd, *address); !bound) {
    ::close(fd);
    return fail(bound.error());
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    // Captured first, because the clean-up calls may change errno.
    const OsError error = OsError::last();
    ::unlink(path.c_str());
    ::close(fd);
    return fail(error);
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const OsError error = OsError::last();
    ::unlink(path.c_str());
    ::close(fd);
    return fail(error);
  }
  // The listener now owns all three descriptors, and `fail` must not run any more.
  return UnixListener(fd, *lock_fd, wake_fd, path);
}

UnixListener::UnixListener(UnixListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      path_(std::move(other.path_)) {}

UnixListener::~UnixListener() {
  // A moved-from listener has -1 here and must leave the name to the listener that took over.
  if (fd_ >= 0) {
    // The lock is still held, so the name is still ours to remove.
    ::unlink(path_.c_str());
  }
  close_if_open(fd_);
  close_if_open(wake_fd_);
  // Released last: once the lock is free, another instance may bind the same name, and an unlink
  // after that would remove its live socket.
  close_if_open(lock_fd_);
}

std::expected<std::optional<UnixStream>, OsError> UnixListener::accept() {
  for (;;) {
    // No timeout: the wait ends with a connection, a stop or an error.
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    // Looked at before the socket, so a stop wins over waiting connections. The eventfd is never
    // read, so it stays readable and later calls return none as well.
    if ((waits[1].revents & POLLIN) != 0) {
      return std::optional<UnixStream>();
    }
    // On Linux the accepted socket doesn't inherit the listener's non-blocking mode, so the stream
    // blocks, as read_some and write_all expect.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return std::optional<UnixStream>(UnixStream(fd));
    }
    // The connection went away or the call was interrupted; neither is a failure of the listener,
    // so the wait starts again.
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
