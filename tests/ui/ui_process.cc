#include "tests/ui/ui_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifndef VANDU_UI_BINARY
#error "VANDU_UI_BINARY names the vandu-ui binary under test"
#endif

namespace vandu::ui::testing {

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
  // The tests look at pixels of Mesa's software renderer.
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  // Mesa's driver leaves a few allocations behind and is unloaded before the leak check runs,
  // so that the report cannot name it; the window's own code is leak-checked in the toolkit
  // tests, which run in the test process.
  const auto asan = env.find("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = (asan == env.end() ? "" : asan->second + ":") + "detect_leaks=0";
  return env;
}

UiProcess::UiProcess(const std::vector<std::string>& args, const Environment& env) {
  // argv and envp are built before fork: the child may only make async-signal-safe calls.
  std::vector<std::string> storage{VANDU_UI_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  const std::size_t argc = storage.size();
  for (const auto& [name, value] : env) {
    storage.push_back(name + "=" + value);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (std::size_t i = 0; i < storage.size(); ++i) {
    (i < argc ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int err_pipe[2];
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
    _exit(127);
  }
  close(err_pipe[1]);
  err_ = err_pipe[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
  }
}

UiProcess::~UiProcess() {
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
  while (pid_ > 0) {
    if (err_open) {
      pollfd readable{err_, POLLIN, 0};
      if (poll(&readable, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t got = read(err_, buffer, sizeof buffer);
        if (got > 0) {
          err_text_.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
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
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vandu-ui did not end within the limit";
      break;
    }
  }
  // What is left in the pipe once the program has ended.
  while (err_ >= 0) {
    char buffer[4096];
    pollfd readable{err_, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0) {
      break;
    }
    const ssize_t got = read(err_, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    err_text_.append(buffer, static_cast<std::size_t>(got));
  }
  ended.err = err_text_;
  return ended;
}

Ended run_ui(const std::vector<std::string>& args, const Environment& env) {
  UiProcess process(args, env);
  return process.wait();
}

}  // namespace vandu::ui::testing
