// Local stream sockets: the listening socket of the background service, held under its
// first-instance lock, and the connected streams at both ends of one exchange.
//
// Every descriptor is close-on-exec. Writes never raise SIGPIPE (a peer that vanished is an
// error value, never the end of the process), and a reset or broken connection reads as the end
// of the stream. A stream can be given a deadline on the monotonic clock, after which connecting,
// reading and writing fail with ETIMEDOUT instead of waiting on, so that a peer that accepts and
// never answers (or never reads) holds nobody for good.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace vandu::platform {

// The longest socket path an address holds (sun_path less its terminating zero). Longer paths
// are refused with ENAMETOOLONG, never cut short.
std::size_t max_socket_path_bytes();

// One connected stream, closed when it is destroyed.
class UnixStream {
 public:
  // Connects to the socket at `path`: ENOENT or ECONNREFUSED when nobody listens there. With a
  // `deadline`, a listener whose backlog stays full past it gives ETIMEDOUT, and the stream
  // keeps the deadline for its reads and writes.
  [[nodiscard]] static std::expected<UnixStream, OsError> connect(
      const std::filesystem::path& path, std::optional<MonoTime> deadline = {});

  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;
  ~UnixStream();

  // From now on, a read or write that would wait past `deadline` (on the real monotonic clock)
  // fails with ETIMEDOUT; none: they wait as long as it takes.
  void set_deadline(std::optional<MonoTime> deadline) { deadline_ = deadline; }

  // Reads at most `buffer.size()` bytes, waiting for at least one; 0 at the end of the stream
  // (a reset or broken connection included). Interrupted reads are repeated.
  [[nodiscard]] std::expected<std::size_t, OsError> read_some(std::span<char> buffer);

  // Writes every byte (MSG_NOSIGNAL). Past the deadline some of them may have gone out.
  [[nodiscard]] std::expected<void, OsError> write_all(std::string_view bytes);

  // The user id of the process at the other end (SO_PEERCRED): for a client, the listener's
  // owner; for the service, the client's.
  [[nodiscard]] std::expected<unsigned, OsError> peer_uid() const;

  // Ends both directions, so that a read waiting on another thread returns 0. Safe to call
  // while another thread uses the stream.
  void shut_down();

  // Ends the writing direction only: the other end reads the end of the stream, and this end
  // can still read what comes back.
  void finish_writing();

 private:
  friend class UnixListener;
  explicit UnixStream(int fd) : fd_(fd) {}

  // Waits until the descriptor is ready for `events`; ETIMEDOUT once the deadline has passed.
  [[nodiscard]] std::expected<void, OsError> wait_for(short events) const;

  int fd_ = -1;
  std::optional<MonoTime> deadline_;
};

// The listening socket, with the lock that makes its holder the first instance.
class UnixListener {
 public:
  // Takes `lock_path` (a FileLock: created 0600 if missing, never removed, a link or anything but
  // a regular file refused, the error naming the lock file) for the listener's life; only then
  // removes a socket left at `path` by an earlier holder that ended without cleaning up, and
  // binds a new one there with mode 0600. While another listener holds the lock the result is
  // EWOULDBLOCK and nothing at `path` is touched. Anything at `path` that is not a socket is
  // refused with EEXIST and left alone.
  [[nodiscard]] static std::expected<UnixListener, OsError> listen(
      const std::filesystem::path& path, const std::filesystem::path& lock_path);

  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&& other) = delete;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  // Removes the socket file, closes the socket and releases the lock.
  ~UnixListener();

  // Waits for the next connection; none once stop() has been called. A failure is the
  // system's error for that one attempt; the listener stays usable.
  [[nodiscard]] std::expected<std::optional<UnixStream>, OsError> accept();

  // Ends a wait in accept(), and every later one, from any thread.
  void stop();

  const std::filesystem::path& path() const { return path_; }

 private:
  UnixListener(int fd, FileLock lock, int wake_fd, std::filesystem::path path)
      : fd_(fd), lock_(std::move(lock)), wake_fd_(wake_fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::optional<FileLock> lock_;  // released after the socket file is removed
  int wake_fd_ = -1;              // an eventfd that stop() makes readable
  std::filesystem::path path_;
};

}  // namespace vandu::platform
