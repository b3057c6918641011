/*
 * Gives a test a private world for the service and runs the program in it. ServiceWorld creates
 * the folders and fills one map of variables: the child process gets exactly that map, and fake()
 * copies part of it for the pipe client, so both sides work out the same pipe name. ServiceProcess
 * forks and executes the program, then holds its pid until the child has been reaped. Nothing
 * signals that the service is ready, so tests poll ask() or the log files through
 * eventually_true().
 */
#include "tests/syncd/service_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "desktop/pipe_client.h"
#include "desktop/pipe_name.h"
#include "tests/support/file_probe.h"

namespace vandu::testing {

ServiceWorld::ServiceWorld(const std::filesystem::path& base, std::optional<std::string> pipe)
    : base(base) {
  for (const std::filesystem::path& folder : {home(), config(), runtime()}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  env = {{"PATH", "/usr/bin:/bin"},
         {"HOME", home().string()},
         {"XDG_DATA_HOME", (home() / ".local/share").string()},
         {"XDG_CONFIG_HOME", config().string()},
         {"XDG_CACHE_HOME", (home() / ".cache").string()},
         {"XDG_RUNTIME_DIR", runtime().string()},
         {"TMPDIR", runtime().string()}};
  if (pipe) {
    env["VANDU_PIPE"] = *pipe;
  }
  // Read when the world is built, so a test that starts its own session bus must do so first.
  for (const char* passed : {"DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS",
                             "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(passed)) {
      env[passed] = value;
    }
  }
#if defined(__SANITIZE_THREAD__)
  // GLib is not built with ThreadSanitizer: what it reports inside GLib, GIO and libsecret (the
  // tray's and the keyring's D-Bus threads) is not the service's.
  const auto tsan = env.find("TSAN_OPTIONS");
  env["TSAN_OPTIONS"] =
      (tsan == env.end() ? "" : tsan->second + ":") + "suppressions=" VANDU_GLIB_TSAN_SUPPRESSIONS;
#endif
}

std::string ServiceWorld::unique_pipe_name() {
  static std::atomic<int> count{0};
  // The pid separates test programs running side by side, the counter the worlds within one: the
  // second world of process 4321 gets "vandu-syncd-test-4321-1".
  return "vandu-syncd-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

platform::FakeEnvironment ServiceWorld::fake() const {
  platform::FakeEnvironment fake;
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "VANDU_PIPE"}) {
    const auto found = env.find(name);
    if (found != env.end()) {
      fake.set(name, found->second);
    } else {
      fake.unset(name);
    }
  }
  return fake.unset("LOCALAPPDATA").unset("USERPROFILE");
}

std::string ServiceWorld::pipe_name() const {
  return service_pipe_name(fake());
}

std::optional<Response> ServiceWorld::ask(const Request& request) const {
  const platform::FakeEnvironment environment = fake();
  auto reply = send_request(service_pipe_name(environment), request, environment);
  if (!reply) {
    return std::nullopt;
  }
  return std::move(*reply);
}

std::string ServiceWorld::log_text() const {
  std::string all;
  std::error_code ignored;
  // With the error code given, a folder that does not exist yet yields no entries, so the text is
  // simply empty.
  for (const auto& entry : std::filesystem::directory_iterator(data(), ignored)) {
    if (entry.path().extension() == ".log") {
      all += slurp(entry.path());
    }
  }
  return all;
}

bool ServiceWorld::logged(std::string_view line) const {
  // The bracket and the newline pin both ends: "shutting down" matches "] shutting down" only
  // where the line stops there.
  return log_text().find(fmt::format("] {}\n", line)) != std::string::npos;
}

bool eventually_true(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ServiceProcess::ServiceProcess(const ServiceWorld& world, const std::vector<std::string>& args,
                               const std::filesystem::path& program) {
  // argv and envp are built before fork: the child may only make async-signal-safe calls.
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  const std::size_t argc = storage.size();
  for (const auto& [name, value] : world.env) {
    storage.push_back(name + "=" + value);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Pointers are taken only once storage is complete, since growing it moves the strings. With one
  // argument argc is 2: entries 0 and 1 go to argv, the rest to envp.
  for (std::size_t i = 0; i < storage.size(); ++i) {
    (i < argc ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string errors = world.errors().string();

  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err >= 0 ? err : null, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test, and wait() then returns 127.
    _exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
  }
}

ServiceProcess::~ServiceProcess() {
  kill_hard();
}

void ServiceProcess::kill_hard() {
  // The guard matters: kill() with pid -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

bool ServiceProcess::running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    return true;
  }
  // The child is reaped here and cannot be waited for again, so its status is kept for a later
  // wait().
  wait_status_ = status;
  pid_ = -1;
  return false;
}

std::optional<int> ServiceProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      wait_status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ stays set, so the caller can wait again and the destructor still kills the child.
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (wait_status_ && WIFEXITED(*wait_status_)) {
    return WEXITSTATUS(*wait_status_);
  }
  return std::nullopt;
}

}  // namespace vandu::testing
