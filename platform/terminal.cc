// The hidden prompt on /dev/tty with echo off, restored on every way out.
#include "platform/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace vandu::platform {

namespace {

// Signals whose default action ends the process; while the prompt is shown each first puts the
// terminal back. Stop signals are left alone: the shell restores the terminal around a stopped
// job itself.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler needs; written only while the handlers are not installed.
int g_tty_fd = -1;
termios g_saved_mode{};

extern "C" void restore_and_reraise(int signal_number) {
  // Only async-signal-safe calls here.
  if (g_tty_fd >= 0) {
    tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // Blocked until this handler returns, then delivered with the default action.
  raise(signal_number);
}

// Echo off (the line end itself still shows, so the cursor moves on) for the guard's lifetime,
// with the handlers above installed.
class EchoOff {
 public:
  static std::expected<EchoOff, OsError> begin(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
      return std::unexpected(OsError::last());
    }
    g_tty_fd = fd;
    g_saved_mode = mode;
    EchoOff guard(fd);
    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], &handler, &guard.previous_[i]);
    }
    termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    if (tcsetattr(fd, TCSAFLUSH, &hidden) != 0) {
      return std::unexpected(OsError::last());  // the guard restores what it installed
    }
    return guard;
  }

  EchoOff(EchoOff&& other) noexcept : fd_(other.fd_), previous_(other.previous_) { other.fd_ = -1; }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  EchoOff& operator=(EchoOff&&) = delete;

  ~EchoOff() {
    if (fd_ < 0) {
      return;
    }
    tcsetattr(fd_, TCSAFLUSH, &g_saved_mode);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    g_tty_fd = -1;
  }

 private:
  explicit EchoOff(int fd) : fd_(fd) {}

  int fd_;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<void, OsError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Appends one byte to a secret, moving it to a larger buffer by hand so that no copy is left
// behind unwiped.
void append_secret(std::string& secret, char byte) {
  if (secret.size() == secret.capacity()) {
    std::string larger;
    larger.reserve(secret.capacity() * 2 + 64);
    larger.assign(secret);
    explicit_bzero(secret.data(), secret.size());
    secret.swap(larger);
  }
  secret.push_back(byte);
}

}  // namespace

std::expected<std::string, OsError> read_hidden_line(std::string_view prompt) {
  const Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) {
    const OsError cause = OsError::last();
    return std::unexpected(OsError::refusal(
        cause.code,
        fmt::format("there is no terminal to ask for the password ({}); set VANDU_EMAIL and "
                    "VANDU_PASSWORD to sign in without one",
                    cause.text())));
  }
  // Echo goes off before the prompt shows, so that nothing typed after the prompt appears.
  auto echo_off = EchoOff::begin(tty.get());
  if (!echo_off) {
    return std::unexpected(echo_off.error());
  }
  if (auto shown = write_all(tty.get(), prompt); !shown) {
    return std::unexpected(shown.error());
  }

  std::string line;
  line.reserve(256);
  for (;;) {
    char byte = 0;
    const ssize_t got = read(tty.get(), &byte, 1);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const OsError failure = OsError::last();
      explicit_bzero(line.data(), line.size());
      return std::unexpected(failure);
    }
    if (got == 0) {
      if (line.empty()) {
        return std::unexpected(
            OsError::refusal(0, "unexpected end of input at the password prompt"));
      }
      break;
    }
    if (byte == '\n') {
      break;
    }
    append_secret(line, byte);
  }
  return line;
}

}  // namespace vandu::platform
