/*
 * Runs the test server as a child process: spawn() forks and executes it with its output on a
 * pipe, and first_line() waits for the line that tells its address. The constructor takes port and
 * URL from that line. Ending it is a signal followed by waitpid, after which pid_ is -1 and the
 * destructor has nothing left to do. run_failing_server() takes the same path but expects the pipe
 * to end without a line.
 */
#include "tests/testserver/server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#ifndef VANDU_TESTSERVER_BINARY
#error "VANDU_TESTSERVER_BINARY names the vandu-testserver binary under test"
#endif

namespace vandu::testing {
namespace {

constexpr std::string_view kFirstLine = "listening on http://127.0.0.1:";
// Only a safety net: a server starts in milliseconds.
constexpr auto kStartLimit = std::chrono::seconds(60);

// Starts the program with its standard output on a pipe; the pid, or -1.
pid_t spawn(const std::filesystem::path& data, const std::filesystem::path& err_file, int port,
            int& out_fd) {
  int out[2];
  // dup2 clears the close-on-exec flag on the copy at descriptor 1, so the program keeps its
  // output while both original ends close at exec and do not leak into it.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return -1;
  }
  // Everything the child needs is made before fork: it may only make async-signal-safe calls.
  std::vector<std::string> args = {VANDU_TESTSERVER_BINARY, "--port", std::to_string(port),
                                   "--data", data.string()};
  // Holds pointers into the strings of args, which must not change from here on; execv needs the
  // null at the end.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const std::string err_path = err_file.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // If the open fails, the child keeps the standard error of the test.
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out[1], 1);
    if (err >= 0) {
      dup2(err, 2);
    }
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffered output copied from
    // the test process; the parent just sees the pipe end.
    _exit(127);
  }
  // While the parent held the write end, reading would never report the end of the pipe, even with
  // the child gone.
  close(out[1]);
  out_fd = out[0];
  return pid;
}

// The first line the program writes, or what it wrote until it ended or the limit passed.
std::string first_line(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when nothing arrives.
    if (poll(&ready, 1, 100) <= 0) {
      continue;
    }
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) {
      break;
    }
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Without a line break, find() gives npos and the whole text is returned.
  return text.substr(0, text.find('\n'));
}

int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& data,
                             const std::filesystem::path& err_file, int port) {
  int out = -1;
  pid_ = spawn(data, err_file, port, out);
  if (pid_ < 0) {
    return;
  }
  const std::string line = first_line(out);
  close(out);
  if (!line.starts_with(kFirstLine)) {
    ADD_FAILURE() << "the server's first line: " << line;
    return;
  }
  port_ = std::stoi(line.substr(kFirstLine.size()));
  base_url_ = line.substr(std::string_view("listening on ").size());
}

ServerProcess::~ServerProcess() {
  // The check matters: ::kill with pid -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill();
  }
}

// Collects the child, retrying when a signal interrupts the wait, and clears pid_ because the
// system may reuse that number.
int ServerProcess::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return exit_status(status);
}

int ServerProcess::stop() {
  ::kill(pid_, SIGTERM);
  return wait();
}

void ServerProcess::kill() {
  ::kill(pid_, SIGKILL);
  wait();
}

int run_failing_server(const std::filesystem::path& data, const std::filesystem::path& err_file) {
  int out = -1;
  const pid_t pid = spawn(data, err_file, 0, out);
  if (pid < 0) {
    return -1;
  }
  const std::string line = first_line(out);
  close(out);
  // A server that did start would run on, so it is killed before the wait below.
  if (!line.empty()) {
    ADD_FAILURE() << "the server started: " << line;
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_status(status);
}

}  // namespace vandu::testing
