// The sync runner of the service, as the user meets it:
//   - status: the status record built from a runner with 10,000 problems, with its reply text
//     (time per build and reply bytes; goal under 5 ms);
//   - idle: the process's CPU time per idle minute while a runner keeps a folder of 100,000
//     synced files, with its sequence checks and every request it sent (goal under 1 % of one
//     core, one sequence request per check);
//   - change to upload: a file saved in that folder until the runner's upload of it is done
//     on the server (median of the rounds; goal under 2.5 s).
// The runner is the service's own (start_sync with the real remote check, engine, folder
// watcher and clock); the first two need a running vandu-testserver.
//
//   vandu_runner_bench [--server http://127.0.0.1:PORT] [--folder DIR] [--files 100000]
//                      [--folders 1000] [--rounds 5] [--idle-seconds 60] [--problems 10000]
#include <fmt/format.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/service_folder.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "desktop/response.h"
#include "syncd/start_sync.h"
#include "syncd/status_builder.h"

namespace vandu {
namespace {

using namespace bench;

constexpr double kStatusGoalMs = 5.0;
constexpr double kIdleGoalPercent = 1.0;
constexpr double kChangeGoalSeconds = 2.5;
constexpr auto kPoll = std::chrono::milliseconds(10);
// How long the runner must send nothing but its sequence checks for the folder to count as in
// step: longer than its quick retry after deferred changes and their settling.
constexpr auto kQuietWindow = std::chrono::seconds(10);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

const char* verdict(bool met) {
  return met ? "goal met" : "GOAL MISSED";
}

// The runner of a service, in a folder of its own, with the service's real runner services
// (desktop notifications left out).
struct Service {
  Service() { state.runner_services.notifier = nullptr; }
  ~Service() {
    stop_sync(state);
    wait_sync_stopped(state);
  }
  ServiceFolder folders;
  ServiceLog log{folders.env};
  DaemonState state{folders.env, log, "https://api.vandu.example", false};
};

int status_bench(std::size_t problem_count, int rounds) {
  Service service;
  auto handle = std::make_unique<RunnerHandle>();
  handle->path = "/home/ann/Vandu";
  handle->status = std::make_shared<RunnerStatus>(std::make_shared<SharedProgress>());
  handle->stop = make_flag();
  for (std::size_t i = 0; i < problem_count; ++i) {
    handle->status->problems.push_back(
        {1'797'336'000, ActivityKind::Error,
         fmt::format("Projects/archive/part {:05}/notes.txt", i),
         "The system refused access to this item (permissions, or another program is "
         "protecting it)"});
  }
  for (std::uint64_t i = 0; i < kRecentActivityKept; ++i) {
    handle->status->recent.push_back({1'797'336'000 - i, ActivityKind::Uploaded,
                                      fmt::format("Photos/IMG_{:04}.jpg", i), std::nullopt});
  }
  service.state.runner.set(std::move(handle));

  std::vector<double> times;
  std::vector<double> build_times;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    Response status = build_status(service.state);
    build_times.push_back(ms_since(start));
    const std::string reply = response_text(status);
    times.push_back(ms_since(start));
    bytes = reply.size();
  }
  const double ms = median(times);
  fmt::print(
      "status with {} problems: {:.2f} ms to build and write (median of {}; {:.2f} ms of "
      "it to build), {} reply bytes ({:.1f} MiB); {}\n",
      problem_count, ms, rounds, median(build_times), bytes, mebibytes(bytes),
      verdict(ms < kStatusGoalMs));
  service.state.runner.set(nullptr);
  return 0;
}

std::string file_path(std::uint64_t index, std::uint64_t per_folder) {
  return fmt::format("folder-{:04}/document-{:06}.txt", index / per_folder, index % per_folder);
}

bool build_tree(const std::filesystem::path& top, std::uint64_t files, std::uint64_t per_folder) {
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::filesystem::path path = top / file_path(i, per_folder);
    if (i % per_folder == 0) {
      std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary);
    out << i;
    if (!out) {
      return false;
    }
  }
  return true;
}

// The process's CPU time (user and system), in seconds.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts of the server's logged requests: sequence checks and all of them.
struct Requests {
  int seq = 0;
  int total = 0;
};
std::optional<Requests> logged_requests(const ApiClient& anonymous) {
  auto reply = control(anonymous, "GET", "/_test/log", std::nullopt);
  if (!reply || reply->status != 200) {
    return std::nullopt;
  }
  const Json log = Json::parse(reply->body, nullptr, false);
  if (!log.is_array()) {
    return std::nullopt;
  }
  Requests counts;
  for (const Json& entry : log) {
    ++counts.total;
    counts.seq += entry.value("path", "") == "/api/v1/seq";
  }
  return counts;
}

bool clear_log(const ApiClient& anonymous) {
  auto cleared = control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
  return cleared && cleared->status == 200;
}

// Waits until the status shows `done`, at most `limit`.
template <typename Done>
bool wait_for(DaemonState& state, Done done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done(build_status(state))) {
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

int runner_bench(const std::string& server, const std::filesystem::path& parent,
                 std::uint64_t files, std::uint64_t folders, int rounds, int idle_seconds) {
  const ApiClient anonymous = new_api_client(server);
  SessionRef session = signed_in_account(server, "runner-bench", 4 * files * 4096);
  if (!session) {
    return 1;
  }
  const std::filesystem::path work =
      parent / fmt::format("vandu-runner-bench-{}", to_hex(random_bytes(4)));
  const std::filesystem::path synced = work / "Synced";
  const std::uint64_t per_folder = std::max<std::uint64_t>(1, (files + folders - 1) / folders);
  if (!build_tree(synced, files, per_folder)) {
    fmt::print(stderr, "cannot build the tree under {}\n", synced.string());
    std::filesystem::remove_all(work);
    return 1;
  }
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{work};

  Service service;
  DaemonState& state = service.state;
  std::atomic<int> watchers{0};
  const WatcherFactory real_watcher = state.runner_services.start_watcher;
  state.runner_services.start_watcher = [&](const std::filesystem::path& folder, SharedFlag rescan,
                                            SharedFlag changed) {
    auto watcher = real_watcher(folder, std::move(rescan), std::move(changed));
    watchers += watcher != nullptr;
    return watcher;
  };
  state.session.set(session);
  fmt::print("{} files in {} folders under {}; the runner's first passes upload them\n", files,
             (files + per_folder - 1) / per_folder, synced.string());
  std::fflush(stdout);
  const auto start = Clock::now();
  start_sync(state, session, synced.string(), SyncMode::Sync, {}, false, false, std::nullopt);
  // The first pass only notes the new files (they must settle first); a later one uploads them
  // and the one after that finds the folder up to date.
  const bool synced_all =
      wait_for(
          state,
          [](const DaemonStatus& status) {
            return status.note && status.note->find(" uploaded") != std::string::npos;
          },
          std::chrono::seconds(1800)) &&
      wait_for(
          state,
          [](const DaemonStatus& status) {
            return status.note == "Up to date" && status.sync_status == SyncStatus::Idle;
          },
          std::chrono::seconds(1800));
  // A pass that creates the web folders while the new files still settle already says
  // "uploaded", and one that defers them says "Up to date": the folder is in step only once the
  // runner sends nothing but its sequence checks for a while.
  const auto quiet_deadline = Clock::now() + std::chrono::seconds(1800);
  bool quiet = false;
  while (synced_all && !quiet && Clock::now() < quiet_deadline) {
    if (!clear_log(anonymous)) {
      fmt::print(stderr, "cannot clear the request log\n");
      return 1;
    }
    std::this_thread::sleep_for(kQuietWindow);
    const auto requests = logged_requests(anonymous);
    quiet = requests && requests->total == requests->seq &&
            build_status(state).sync_status == SyncStatus::Idle;
  }
  if (!synced_all || !quiet) {
    fmt::print(stderr, "the folder was not in step within 30 minutes: {}\n",
               build_status(state).note.value_or("(no note)"));
    return 1;
  }
  fmt::print("  in step after {:.1f} s (information)\n", seconds_since(start));
  std::fflush(stdout);

  // Idle: nothing changes; the runner only asks for the change counter.
  if (!clear_log(anonymous)) {
    fmt::print(stderr, "cannot clear the request log\n");
    return 1;
  }
  const double cpu_before = cpu_seconds();
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle_wall = seconds_since(idle_start);
  const double cpu = cpu_seconds() - cpu_before;
  const auto requests = logged_requests(anonymous);
  if (!requests) {
    fmt::print(stderr, "cannot read the request log\n");
    return 1;
  }
  const double percent = 100.0 * cpu / idle_wall;
  fmt::print(
      "idle with {} synced files: {:.2f} % of one core ({:.3f} s CPU per idle minute), "
      "{} sequence checks and {} requests in {:.0f} s; {}\n",
      files, percent, cpu * 60.0 / idle_wall, requests->seq, requests->total, idle_wall,
      verdict(percent < kIdleGoalPercent && requests->total == requests->seq));
  std::fflush(stdout);

  // Change to upload.
  if (watchers.load() == 0) {
    fmt::print(
        "change to upload: not measured, no folder watcher could be started in this "
        "build (changes are then seen only by the ten-minute check)\n");
    return 0;
  }
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = fmt::format("saved-{}-{}.txt", round, to_hex(random_bytes(3)));
    const auto saved = Clock::now();
    std::ofstream(synced / name) << "a change to upload, round " << round;
    const bool uploaded = wait_for(
        state,
        [&](const DaemonStatus& status) {
          return std::ranges::any_of(status.recent, [&](const ActivityEvent& event) {
            return event.kind == ActivityKind::Uploaded && event.path == name;
          });
        },
        std::chrono::seconds(120));
    if (!uploaded) {
      fmt::print(stderr, "  round {}: {} was not uploaded within 120 s\n", round, name);
      return 1;
    }
    times.push_back(seconds_since(saved));
    // The next change comes after the runner is back in its wait.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  const double seconds = median(times);
  fmt::print(
      "change to upload in a folder of {} files: median {:.2f} s of {} rounds (best "
      "{:.2f} s, worst {:.2f} s); {}\n",
      files, seconds, rounds, *std::ranges::min_element(times), *std::ranges::max_element(times),
      verdict(seconds < kChangeGoalSeconds));
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"The sync runner: status building, idle cost and change to upload"};
  std::string server;
  std::string folder = std::filesystem::temp_directory_path().string();
  std::uint64_t files = 100000;
  std::uint64_t folders = 1000;
  int rounds = 5;
  int idle_seconds = 60;
  std::size_t problems = 10000;
  app.add_option("--server", server, "a vandu-testserver's address (else only the status)");
  app.add_option("--folder", folder, "where the synced folder is made");
  app.add_option("--files", files, "files in the synced folder");
  app.add_option("--folders", folders, "folders they are spread over");
  app.add_option("--rounds", rounds, "changes saved and timed");
  app.add_option("--idle-seconds", idle_seconds, "length of the idle measurement");
  app.add_option("--problems", problems, "problems in the status record");
  CLI11_PARSE(app, argc, argv);

  if (int failed = vandu::status_bench(problems, 200); failed != 0) {
    return failed;
  }
  if (server.empty()) {
    return 0;
  }
  return vandu::runner_bench(server, folder, files, folders, rounds, idle_seconds);
}
