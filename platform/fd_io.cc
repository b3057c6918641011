/*
 * Loops around write, pread and read that repeat a call interrupted by a signal and return other
 * errors to the caller. None of them closes the descriptor. After an error, bytes already written
 * stay in the file and bytes already read stay in the output.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vandu::platform {

[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // After a short write of 4 out of 10 bytes the next call starts at byte 4 with 6 left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

[[nodiscard]] std::expected<std::size_t, OsError> pread_fully(int fd, std::uint64_t offset,
                                                              std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // pread leaves the descriptor's own position alone, so the offset is advanced here.
    const ssize_t n = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    // Zero means end of file; without the break the loop would never finish.
    if (n == 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

[[nodiscard]] std::expected<void, OsError> read_to_end(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    if (n == 0) {
      return {};
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

[[nodiscard]] std::expected<bool, OsError> read_to_end_within(int fd, std::string& out,
                                                              std::size_t limit) {
  char buf[65536];
  // Counts what out held before the call. With an empty out and a limit of 10, a 10-byte file
  // gives true and an 11-byte one false; out may pass the limit by up to one buffer.
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    if (n == 0) {
      return true;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

}  // namespace vandu::platform
