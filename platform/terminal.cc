// The hidden prompt on /dev/tty with echo off, restored on every way out, signals included.
#include "platform/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace vandu::platform {

namespace {

// Signals whose default action ends the process. While the prompt is shown they are held back
// (blocked) and read from a descriptor instead of being handled; the prompt then ends, the
// terminal is put back, and the signal is raised again with the process's own disposition, so
// the process still ends as it would have. A held-back signal waits in the kernel, so one
// arriving at any moment of the prompt is seen by the next wait, and no signal handler runs at
// all (some runtimes, such as the thread sanitizer's, delay a handler until their next call,
// which may never come). Stop signals are left alone: the shell restores the terminal around a
// stopped job itself. A signal the process ignores stays ignored.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The ending signals held back for the guard's lifetime, readable on fd(). Meant for the main
// thread before any other thread runs, where a signal for the process comes to this thread.
class HeldSignals {
 public:
  static std::expected<HeldSignals, OsError> begin() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : kEndingSignals) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        sigaddset(&held, signal_number);
      }
    }
    HeldSignals guard;
    if (const int failed = pthread_sigmask(SIG_BLOCK, &held, &guard.previous_); failed != 0) {
      return std::unexpected(OsError::from_errno(failed));
    }
    guard.active_ = true;
    guard.fd_ = signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    if (guard.fd_ < 0) {
      return std::unexpected(OsError::last());  // the guard unblocks what it blocked
    }
    return guard;
  }

  HeldSignals(HeldSignals&& other) noexcept
      : active_(other.active_), fd_(other.fd_), previous_(other.previous_) {
    other.active_ = false;
    other.fd_ = -1;
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  HeldSignals& operator=(HeldSignals&&) = delete;

  // Unblocks: a signal still waiting now takes effect.
  ~HeldSignals() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (active_) {
      pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
  }

  int fd() const { return fd_; }

  // The signal that arrived, taken from the kernel; 0 for none.
  int take() const {
    signalfd_siginfo info{};
    const ssize_t got = read(fd_, &info, sizeof info);
    return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
  }

 private:
  HeldSignals() = default;

  bool active_ = false;
  int fd_ = -1;
  sigset_t previous_{};
};

// Echo off (the line end itself still shows, so the cursor moves on) for the guard's lifetime.
class EchoOff {
 public:
  static std::expected<EchoOff, OsError> begin(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
      return std::unexpected(OsError::last());
    }
    EchoOff guard(fd, mode);
    termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    if (tcsetattr(fd, TCSAFLUSH, &hidden) != 0) {
      return std::unexpected(OsError::last());  // the guard restores the mode
    }
    return guard;
  }

  EchoOff(EchoOff&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  EchoOff& operator=(EchoOff&&) = delete;

  ~EchoOff() {
    if (fd_ >= 0) {
      tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
  }

 private:
  EchoOff(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  int fd_;
  termios saved_;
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

[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::string_view text) {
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

// Shows the prompt and reads the line with echo off; a held-back signal ends it early and is
// handed back in `caught`.
[[nodiscard]] std::expected<std::string, OsError> read_with_echo_off(int tty,
                                                                     std::string_view prompt,
                                                                     const HeldSignals& signals,
                                                                     int& caught) {
  // Echo goes off before the prompt shows, so that nothing typed after the prompt appears.
  auto echo_off = EchoOff::begin(tty);
  if (!echo_off) {
    return std::unexpected(echo_off.error());
  }
  if (auto shown = write_all(tty, prompt); !shown) {
    return std::unexpected(shown.error());
  }

  std::string line;
  line.reserve(256);
  auto fail = [&line](OsError error) -> std::expected<std::string, OsError> {
    explicit_bzero(line.data(), line.size());
    return std::unexpected(std::move(error));
  };
  for (;;) {
    std::array<pollfd, 2> ready = {pollfd{tty, POLLIN, 0}, pollfd{signals.fd(), POLLIN, 0}};
    if (poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(OsError::last());
    }
    if ((ready[1].revents & POLLIN) != 0) {
      caught = signals.take();
      if (caught != 0) {
        return fail(OsError::refusal(EINTR, "the password prompt was interrupted"));
      }
    }
    if (ready[0].revents == 0) {
      continue;
    }
    char byte = 0;
    const ssize_t got = read(tty, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return fail(OsError::last());
    }
    if (got == 0) {
      if (line.empty()) {
        return fail(OsError::refusal(0, "unexpected end of input at the password prompt"));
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

}  // namespace

[[nodiscard]] std::expected<std::string, OsError> read_hidden_line(std::string_view prompt) {
  const Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) {
    const OsError cause = OsError::last();
    return std::unexpected(OsError::refusal(
        cause.code,
        fmt::format("there is no terminal to ask for the password ({}); set VANDU_EMAIL and "
                    "VANDU_PASSWORD to sign in without one",
                    cause.text())));
  }
  int caught = 0;
  std::expected<std::string, OsError> line = std::unexpected(OsError{});
  {
    auto signals = HeldSignals::begin();
    if (!signals) {
      return std::unexpected(signals.error());
    }
    line = read_with_echo_off(tty.get(), prompt, *signals, caught);
  }
  // The terminal and the signal mask are back as they were: the signal now has the effect it
  // would have had without the prompt.
  if (caught != 0) {
    raise(caught);
  }
  return line;
}

}  // namespace vandu::platform
