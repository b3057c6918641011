/*
 * Starts programs with fork and execve in an environment built from scratch, and collects their
 * standard error through a pipe. `window_environment` makes the variables, `UiProcess` owns the
 * child and the pipe's read end, and `StubService` runs the test service through a `UiProcess`.
 * Requests to that service go through `ask`, which derives the socket from the same variables the
 * child received. `StubService` therefore polls with status requests until the socket answers, and
 * ends the service with a shutdown request.
 */
#include "tests/ui/ui_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "desktop/pipe_client.h"
#include "desktop/pipe_name.h"
#include "platform/environment.h"

#ifndef VANDU_UI_BINARY
#error "VANDU_UI_BINARY names the vandu-ui binary under test"
#endif
#ifndef VANDU_STUB_SERVICE_BINARY
#error "VANDU_STUB_SERVICE_BINARY names the test service"
#endif

namespace vandu::ui::testing {

namespace {

// The environment as the desktop library reads it, for the test's own requests.
platform::FakeEnvironment fake_of(const Environment& env) {
  // Variables missing from the map are unset explicitly, so that the test looks for the socket
  // where the child, which has only the map, puts it.
  platform::FakeEnvironment fake;
  for (const char* name : {"LOCALAPPDATA", "XDG_RUNTIME_DIR", "TMPDIR", "HOME", "VANDU_PIPE"}) {
    const auto found = env.find(name);
    if (found != env.end()) {
      fake.set(name, found->second);
    } else {
      fake.unset(name);
    }
  }
  return fake.unset("XDG_DATA_HOME");
}

std::optional<Response> ask(const Environment& env, const Request& request) {
  const platform::FakeEnvironment fake = fake_of(env);
  auto reply = send_request(service_pipe_name(fake), request, fake);
  // A failed exchange becomes an empty result, which callers polling a service that is still
  // starting treat as "not yet".
  if (!reply) {
    return std::nullopt;
  }
  return std::move(*reply);
}

}  // namespace

bool eventually_true(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is tried at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::filesystem::path ui_program() {
  return VANDU_UI_BINARY;
}
std::filesystem::path stub_service_program() {
  return VANDU_STUB_SERVICE_BINARY;
}

Environment window_environment(const std::filesystem::path& base) {
  Environment env{{"PATH", "/usr/bin:/bin"}};
  for (const auto& [variable, folder] :
       {std::pair{"LOCALAPPDATA", "appdata"}, std::pair{"XDG_RUNTIME_DIR", "runtime"},
        std::pair{"TMPDIR", "tmp"}, std::pair{"HOME", "home"}}) {
    std::filesystem::create_directories(base / folder);
    std::filesystem::permissions(base / folder, std::filesystem::perms::owner_all);
    env[variable] = (base / folder).string();
  }
  for (const char* passed :
       {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(passed)) {
      env[passed] = value;
    }
  }
  // The process id separates test programs running side by side, the counter the environments
  // within one: the names end in "-0", then "-1".
  static std::atomic<int> pipes{0};
  env["VANDU_PIPE"] =
      "vandu-ui-window-test-" + std::to_string(getpid()) + "-" + std::to_string(pipes++);
  env["VANDU_STUB_LOG"] = (base / "service-requests.log").string();
  // The tests look at pixels of Mesa's software renderer, which draws on the window's own thread:
  // its worker threads are not built for the thread sanitizer, which takes their hand-offs for
  // races.
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  env["LP_NUM_THREADS"] = "0";
  // Mesa's driver leaves a few allocations behind and is unloaded before the leak check runs,
  // so that the report cannot name it; the window's own code is leak-checked in the toolkit
  // tests, which run in the test process.
  const auto asan = env.find("ASAN_OPTIONS");
  // Options are joined by colons and a later one overrides an earlier one, so "detect_leaks=1"
  // becomes "detect_leaks=1:detect_leaks=0" and the check stays off.
  env["ASAN_OPTIONS"] = (asan == env.end() ? "" : asan->second + ":") + "detect_leaks=0";
  return env;
}

UiProcess::UiProcess(const std::vector<std::string>& args, const Environment& env,
                     const std::filesystem::path& program) {
  // argv and envp are built before fork: the child may only make async-signal-safe calls.
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  const std::size_t argc = storage.size();
  for (const auto& [name, value] : env) {
    storage.push_back(name + "=" + value);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Pointers are taken only once `storage` is complete, since growing it could move the strings.
  // With two arguments and three variables argc is 3: entries 0 to 2 go to argv, 3 to 5 to envp.
  for (std::size_t i = 0; i < storage.size(); ++i) {
    (i < argc ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int err_pipe[2];
  // Close-on-exec drops both pipe ends in the started program; the copy that dup2 puts on standard
  // error lacks the flag and survives.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 shows up as the exit status.
    _exit(127);
  }
  // While the parent held the write end, reading could never reach end of file.
  close(err_pipe[1]);
  err_ = err_pipe[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
  }
}

UiProcess::~UiProcess() {
  // `wait` sets pid_ to -1 once it has reaped the child, so a number the system may have reused is
  // not signalled. After the kill, waitpid leaves no zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_ >= 0) {
    close(err_);
  }
}

Ended UiProcess::wait(std::chrono::milliseconds limit) {
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool err_open = err_ >= 0;
  // Reading alternates with a non-blocking waitpid, because a child filling the pipe would
  // otherwise block on its writes and never end. The poll timeout of 50 ms keeps the exit and
  // deadline checks running when the child is silent.
  while (pid_ > 0) {
    if (err_open) {
      pollfd readable{err_, POLLIN, 0};
      if (poll(&readable, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t got = read(err_, buffer, sizeof buffer);
        if (got > 0) {
          err_text_.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          // End of file does not mean the child has ended, since it may close standard error
          // early; from then on the sleep paces the loop.
          err_open = false;
        }
      }
    } else {
      usleep(20 * 1000);
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) {
        ended.status = WEXITSTATUS(status);
      }
      break;
    }
    // The child is left running and pid_ kept, so `wait` may be called again; otherwise the
    // destructor kills it.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vandu-ui did not end within the limit";
      break;
    }
  }
  // What is left in the pipe once the program has ended.
  while (err_ >= 0) {
    char buffer[4096];
    pollfd readable{err_, POLLIN, 0};
    // A zero timeout takes only what is already there: a descendant of the child may still hold
    // the write end open, and waiting for end of file could hang.
    if (poll(&readable, 1, 0) <= 0) {
      break;
    }
    const ssize_t got = read(err_, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    err_text_.append(buffer, static_cast<std::size_t>(got));
  }
  // The text accumulates in the object, so a second `wait` also returns what the first one read.
  ended.err = err_text_;
  return ended;
}

Ended run_ui(const std::vector<std::string>& args, const Environment& env,
             const std::filesystem::path& program) {
  UiProcess process(args, env, program);
  return process.wait();
}

StubService::StubService(const Environment& env, const std::filesystem::path& program) : env_(env) {
  process_.emplace(std::vector<std::string>{}, env_, program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answers(env_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the test service did not answer: "
                    << process_->wait(std::chrono::seconds(1)).err;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

StubService::~StubService() {
  // If the service does not agree to end, there is no wait here, and destroying `process_` kills
  // it.
  if (shut_down(env_)) {
    process_->wait();
  }
}

bool StubService::answers(const Environment& env) {
  const auto reply = ask(env, StatusRequest{});
  // An error reply to `status` counts as no answer, so a script that makes `status` fail keeps the
  // constructor waiting until its deadline.
  return reply && std::holds_alternative<DaemonStatus>(*reply);
}

bool StubService::shut_down(const Environment& env) {
  const auto reply = ask(env, ShutdownRequest{});
  return reply && std::holds_alternative<OkResponse>(*reply);
}

std::vector<std::string> StubService::requests(const Environment& env) {
  std::vector<std::string> names;
  for (const std::string& line : request_lines(env)) {
    // "login {...}" gives "login". The status requests sent by the constructor and by `answers`
    // are in the log too, so expectations must allow for them.
    names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

std::vector<std::string> StubService::request_lines(const Environment& env) {
  std::vector<std::string> lines;
  // A log not yet created reads as an empty list, but an environment without VANDU_STUB_LOG makes
  // `at` throw.
  std::ifstream in(env.at("VANDU_STUB_LOG"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vandu::ui::testing
