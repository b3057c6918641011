// The CPU that the idle window costs: vandu-ui is started on the display of $DISPLAY (scripts/bench
// gives it an Xvfb when there is none), left alone for a warm-up, and then its processor time
// (all its threads, user and system, from /proc) is read across the measured span and printed as
// a share of one core. The window draws only on input, on a wake-up and at its longest frame gap,
// and asks the service for its status every second on the sign-in screen, so this is the cost of
// those frames, those requests and of the event wait. Goal: under 2 % of one core.
//
// The window runs in folders of the benchmark's own (data, runtime and temporary folders and a
// pipe name), never beside the user's own service; the service it talks to is the one given by
// --service (the tests' stand-in by default), started there first.
//
//   vandu_ui_idle_bench [--seconds 30] [--warmup 3] [--ui PATH] [--service PATH]
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VANDU_UI_BINARY
#error "VANDU_UI_BINARY names the vandu-ui binary to measure"
#endif
#ifndef VANDU_BENCH_SERVICE_BINARY
#define VANDU_BENCH_SERVICE_BINARY ""
#endif

extern char** environ;

namespace vandu {
namespace {

// User and system time of the whole process in seconds; none once it has gone.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(in, stat)) {
    return std::nullopt;
  }
  // The command name in parentheses may hold blanks; the fields after it are plain.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stoull(field);
    } else if (i == 15) {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts `program` with standard output on /dev/null; none when it cannot be started.
std::optional<pid_t> start(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    fmt::print(stderr, "cannot start {}: {}\n", program, std::strerror(spawned));
    return std::nullopt;
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Folders of the benchmark's own in the environment that the programs inherit.
std::optional<std::filesystem::path> private_environment() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vandu-ui-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "cannot make a temporary folder: {}\n", std::strerror(errno));
    return std::nullopt;
  }
  const std::filesystem::path base = pattern;
  for (const auto& [variable, folder] :
       {std::pair{"LOCALAPPDATA", "appdata"}, std::pair{"XDG_RUNTIME_DIR", "runtime"},
        std::pair{"TMPDIR", "tmp"}, std::pair{"HOME", "home"}}) {
    std::filesystem::create_directory(base / folder);
    std::filesystem::permissions(base / folder, std::filesystem::perms::owner_all);
    setenv(variable, (base / folder).c_str(), 1);
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("USERPROFILE");
  setenv("VANDU_PIPE", "vandu-ui-bench", 1);
  return base;
}

int run(const std::string& ui, const std::string& service, double seconds, double warmup) {
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "vandu_ui_idle_bench needs a display (DISPLAY), for example xvfb-run -a\n");
    return 1;
  }
  const auto base = private_environment();
  if (!base) {
    return 1;
  }
  std::optional<pid_t> service_pid;
  if (!service.empty()) {
    service_pid = start(service);
    // The window finds the service answering once its socket is there.
    const auto socket = *base / "runtime" / "vandu" / "vandu-ui-bench";
    for (int i = 0; i < 500 && service_pid && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const auto started = start(ui);
  if (!started) {
    return 1;
  }
  const pid_t pid = *started;
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  const auto before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = cpu_seconds(pid);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop(pid);
  if (service_pid) {
    stop(*service_pid);
  }
  std::error_code ignored;
  std::filesystem::remove_all(*base, ignored);
  if (!before || !after) {
    fmt::print(stderr, "vandu-ui ended before the measurement did\n");
    return 1;
  }
  const double share = 100 * (*after - *before) / elapsed;
  fmt::print(
      "idle window{}: {:.2f} % of one core over {:.0f} s ({:.2f} s of CPU; goal under 2 %)\n",
      service.empty() ? " (no service)" : " polling the service", share, elapsed, *after - *before);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"CPU use of the idle vandu-ui window"};
  double seconds = 30;
  double warmup = 3;
  std::string ui = VANDU_UI_BINARY;
  std::string service = VANDU_BENCH_SERVICE_BINARY;
  app.add_option("--seconds", seconds, "measured span")->check(CLI::PositiveNumber);
  app.add_option("--warmup", warmup, "time left to the window to open")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--ui", ui, "the vandu-ui program");
  app.add_option("--service", service, "the service the window talks to (\"\": none)");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(ui, service, seconds, warmup);
}
