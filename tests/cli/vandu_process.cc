// Child processes of the vandu binary for tests.
#include "tests/cli/vandu_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifndef VANDU_BINARY
#error "VANDU_BINARY names the vandu binary under test"
#endif

namespace vandu::cli::testing {

namespace {

// argv and envp as execve takes them; built before fork, since the child may only make
// async-signal-safe calls.
struct ExecArgs {
  // Owns the characters that argv and envp point into, so it must outlive the execve call and must
  // not change once those pointers are taken.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecArgs(const std::vector<std::string>& args, const Environment& env) {
    storage.push_back(VANDU_BINARY);
    storage.insert(storage.end(), args.begin(), args.end());
    // Taken before the environment is appended, as the border between the two arrays: for "sync"
    // and one folder it is 3, so entries 0 to 2 go to argv and the rest to envp.
    const std::size_t argc = storage.size();
    for (const auto& [name, value] : env) {
      storage.push_back(name + "=" + value);
    }
    // Pointers are collected only after the last push_back, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::size_t i = 0; i < storage.size(); ++i) {
      (i < argc ? argv : envp).push_back(storage[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

Ended ended_from(int wait_status) {
  Ended ended;
  if (WIFEXITED(wait_status)) {
    ended.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    ended.signal = WTERMSIG(wait_status);
  }
  return ended;
}

// Reads what is there now; false at the end of the stream (or on an error).
bool drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // An interrupted read counts as a stream still open, so the caller polls again instead of
  // closing it.
  return got < 0 && errno == EINTR;
}

}  // namespace

Environment private_environment(const std::filesystem::path& base) {
  for (const char* name : {"appdata", "tmp", "home"}) {
    std::filesystem::create_directories(base / name);
    std::filesystem::permissions(base / name, std::filesystem::perms::owner_all);
  }
  // This is the child's whole environment: execve passes on nothing from the test's own.
  return {{"LOCALAPPDATA", (base / "appdata").string()},
          {"TMPDIR", (base / "tmp").string()},
          {"HOME", (base / "home").string()},
          {"PATH", "/usr/bin:/bin"}};
}

Finished run_vandu(const std::vector<std::string>& args, const Environment& env,
                   const std::string& input, const std::filesystem::path& folder) {
  Finished finished;
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends, while the dup2 copies on 0, 1 and 2 stay
  // open. Without it the child would hold the write end of its own input and never see that input
  // end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return finished;
  }
  ExecArgs exec(args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads of the output would never reach the end of
  // the stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input would otherwise kill the test process at the
  // write below.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    (void)!write(in[1], input.data(), input.size());
  }
  close(in[1]);

  // Both streams are polled together, so a child that fills one pipe cannot stall while the other
  // is being waited on.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&finished.out, &finished.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !drain(fds[i].fd, *sinks[i])) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  finished.ended = ended_from(wait_status);
  return finished;
}

TerminalRun::TerminalRun(const std::vector<std::string>& args, const Environment& env) {
  int err[2];
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  ExecArgs exec(args, env);
  pid_ = fork();
  if (pid_ == 0) {
    // As a user's shell starts it: a test run from a background job inherits SIGINT and
    // SIGQUIT ignored, and what Ctrl-C does would not be what a user sees.
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      ::signal(signal_number, SIG_DFL);
    }
    setsid();
    // Needs the setsid before it, since only a session leader can take a controlling terminal.
    // With one, a typed Ctrl-C can reach the child as SIGINT.
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(err[1], 2);
    close(slave_);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(err[1]);
  err_pipe_ = err[0];
  // The test keeps its own descriptor of the terminal so that its mode can be read at any time,
  // also after the child has gone.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

TerminalRun::~TerminalRun() {
  // A positive pid_ means the child has not been reaped; finish() sets it to -1 so that a reused
  // process number is never killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, err_pipe_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// Takes at most one buffer of 4096 bytes from each stream per call, so callers loop.
void TerminalRun::read_available(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {err_pipe_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) {
    return;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    (void)drain(master_, screen_);
  }
  if (err_pipe_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0 && !drain(err_pipe_, err_)) {
    close(err_pipe_);
    err_pipe_ = -1;
  }
}

// Searches everything read so far, so text that appeared before the call matches at once.
bool TerminalRun::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (screen_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    read_available(100);
  }
  return true;
}

void TerminalRun::type(const std::string& text) {
  (void)!write(master_, text.data(), text.size());
}

bool TerminalRun::echo_on() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return (mode.c_lflag & ECHO) != 0;
}

Ended TerminalRun::finish() {
  int wait_status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const pid_t done = waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vandu did not end";
      return {};
    }
    // Reading goes on during the wait, because a child blocked on a full terminal or pipe would
    // never exit.
    read_available(50);
  }
  pid_ = -1;
  // What is still buffered in the terminal and the pipe.
  for (int i = 0; i < 20 && err_pipe_ >= 0; ++i) {
    // Ends early once the error pipe closes, and otherwise after 20 waits of 50 ms, about one
    // second.
    read_available(50);
  }
  read_available(0);
  return ended_from(wait_status);
}

}  // namespace vandu::cli::testing
