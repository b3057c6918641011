// The vandu-syncd program as the window meets it:
//   - start: from starting the program to the first `status` answered, without a remembered
//     sign-in (median of the rounds; goal under 100 ms);
//   - memory: the service's resident memory once it keeps a folder of 100,000 files in step and
//     sits idle, and again after a full pass of them asked for with `sync_now` (goal under
//     100 MiB for both; the peak is shown beside them). Needs a running vandu-testserver.
// Each service runs in a world of its own (HOME, the XDG folders and a pipe name in a fresh
// folder, no session bus, so no tray), removed at the end.
//
//   vandu_service_bench [--server http://127.0.0.1:PORT] [--folder DIR] [--files 100000]
//                       [--rounds 5] [--idle-seconds 10]
#include <fmt/format.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/service_run.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "desktop/pipe_client.h"
#include "platform/environment.h"
#include "platform/process.h"

#ifndef VANDU_SYNCD_BINARY
#error "VANDU_SYNCD_BINARY names the service program under measure"
#endif

namespace vandu {
namespace {

using namespace bench;

// Runs the service program in a throwaway environment, talks to it over its pipe, and prints its
// start time and resident memory against the goals. The start measurement comes first; the memory
// measurement follows only when a server address is given. ServiceRun owns the process and answers
// questions about it through the pipe, /proc and its log files. Both measurements create the
// Cleanup before the ServiceRun, so the service is stopped before its folder is deleted. In the
// memory part each step needs the one before: account, tree, start, sign-in, folder, idle reading,
// full pass, second reading.
constexpr double kStartGoalMs = 100.0;
constexpr double kMemoryGoalMiB = 100.0;
// The pause between two status requests adds to the measured start time, so it is kept small
// beside the 100 ms goal.
constexpr auto kPoll = std::chrono::milliseconds(1);

// The verdict is only printed: a missed goal does not change the exit code.
const char* verdict(bool met) {
  return met ? "goal met" : "GOAL MISSED";
}

// Takes a copy, so the caller's list keeps its order. With an even count the upper of the two
// middle values is returned: 80, 90, 100 and 110 give 100. An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int start_bench(const std::filesystem::path& parent, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const std::filesystem::path base =
        parent / fmt::format("vandu-service-bench-{}", to_hex(random_bytes(4)));
    const RemovedAtEnd cleanup{base};
    ServiceRun run(VANDU_SYNCD_BINARY, base);
    const auto start = Clock::now();
    if (!run.start()) {
      return 1;
    }
    while (!run.status()) {
      if (seconds_since(start) > 30) {
        fmt::print(stderr, "the service did not answer within 30 s\n");
        return 1;
      }
      std::this_thread::sleep_for(kPoll);
    }
    times.push_back(ms_since(start));
    run.stop();
  }
  const double ms = median(times);
  fmt::print(
      "service start to the first status answered: median {:.1f} ms of {} rounds (best {:.1f}, "
      "worst {:.1f}); {}\n",
      ms, rounds, *std::ranges::min_element(times), *std::ranges::max_element(times),
      verdict(ms < kStartGoalMs));
  return 0;
}

constexpr std::uint64_t kPerFolder = 100;

bool build_tree(const std::filesystem::path& top, std::uint64_t files) {
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::filesystem::path path =
        top / fmt::format("folder-{:04}/document-{:06}.txt", i / kPerFolder, i % kPerFolder);
    // The folder is made with its first file, at indexes 0, 100, 200 and so on. File 250 becomes
    // document-000050.txt in folder-0002.
    if (i % kPerFolder == 0) {
      std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary);
    // Each file holds its own index, so no two have the same content.
    out << i;
    if (!out) {
      return false;
    }
  }
  return true;
}

int memory_bench(const std::string& server, const std::filesystem::path& parent,
                 std::uint64_t files, int idle_seconds) {
  const ApiClient anonymous = new_api_client(server);
  const std::string email = fmt::format("service-bench-{}@vandu.test", to_hex(random_bytes(4)));
  const std::string password = to_hex(random_bytes(16));
  const OrderedJson account{{"email", email},
                            {"password", password},
                            {"kdf", "pbkdf2-sha256"},
                            {"iters", 1000},
                            {"quota", 4 * files * 4096}};
  if (auto created = control(anonymous, "POST", "/_test/accounts", account); !created) {
    fmt::print(stderr, "cannot create the account: {}\n", fmt_api_error(created.error()));
    return 1;
  }
  const std::filesystem::path base =
      parent / fmt::format("vandu-service-bench-{}", to_hex(random_bytes(4)));
  const RemovedAtEnd cleanup{base};
  const std::filesystem::path synced = base / "home/Vandu";
  if (!build_tree(synced, files)) {
    fmt::print(stderr, "cannot build the tree under {}\n", synced.string());
    return 1;
  }
  ServiceRun run(VANDU_SYNCD_BINARY, base);
  if (!run.start() ||
      !wait_for(
          run, [](const DaemonStatus&) { return true; }, std::chrono::seconds(30))) {
    fmt::print(stderr, "the service did not start\n");
    return 1;
  }
  const auto ok = [](const std::optional<Response>& reply) {
    return reply && std::holds_alternative<OkResponse>(*reply);
  };
  if (!ok(run.ask(LoginRequest(server, email, password, std::nullopt, false))) ||
      !ok(run.ask(MountRequest{synced.string(), SyncMode::Sync, {}, false, true}))) {
    fmt::print(stderr, "cannot sign in and choose the folder\n");
    return 1;
  }
  fmt::print("{} files under {}; the service's first passes upload them\n", files, synced.string());
  std::fflush(stdout);
  const auto start = Clock::now();
  // Passes defer files until they settle and say "Up to date" meanwhile: the folder is in step
  // once the passes' log lines count every file and folder uploaded.
  const std::uint64_t items = files + (files + kPerFolder - 1) / kPerFolder;
  const bool in_step = wait_for(
      run,
      [&](const DaemonStatus& status) {
        return status.note == "Up to date" && status.sync_status == SyncStatus::Idle &&
               run.uploaded_in_log() >= items;
      },
      std::chrono::seconds(3600));
  if (!in_step) {
    fmt::print(stderr, "the folder was not in step within an hour\n");
    return 1;
  }
  fmt::print("  in step after {:.1f} s (information)\n", seconds_since(start));
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto [idle, idle_peak] = run.memory();
  fmt::print(
      "resident memory of the idle service with {} synced files: {:.1f} MiB (peak so far "
      "{:.1f} MiB); {}\n",
      files, mebibytes(idle), mebibytes(idle_peak), verdict(mebibytes(idle) < kMemoryGoalMiB));
  std::fflush(stdout);

  if (auto cleared = control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
      !cleared || cleared->status != 200) {
    fmt::print(stderr, "cannot clear the request log\n");
    return 1;
  }
  const auto pass_start = Clock::now();
  if (!ok(run.ask(SyncNowRequest{}))) {
    fmt::print(stderr, "sync_now was refused\n");
    return 1;
  }
  // Every pass reads the change feed, and is marked as syncing from before that until its end.
  const auto feed_read = [&] {
    auto reply = control(anonymous, "GET", "/_test/log", std::nullopt);
    return reply && reply->status == 200 &&
           reply->body.find("\"/api/v1/changes\"") != std::string::npos;
  };
  const bool passed = wait_for(
      run,
      [&](const DaemonStatus& status) {
        return status.sync_status != SyncStatus::Syncing && !status.progress && feed_read();
      },
      std::chrono::seconds(3600));
  if (!passed) {
    fmt::print(stderr, "the full pass did not end within an hour\n");
    return 1;
  }
  const auto [after, after_peak] = run.memory();
  fmt::print(
      "resident memory after a full pass of them: {:.1f} MiB (peak {:.1f} MiB, the pass "
      "{:.1f} s); {}\n",
      mebibytes(after), mebibytes(after_peak), seconds_since(pass_start),
      verdict(mebibytes(after) < kMemoryGoalMiB));
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"The service program: start to the first status, and its memory"};
  std::string server;
  std::string folder = std::filesystem::temp_directory_path().string();
  std::uint64_t files = 100'000;
  int rounds = 5;
  int idle_seconds = 10;
  app.add_option("--server", server, "a running vandu-testserver (for the memory figures)");
  app.add_option("--folder", folder, "where the services' worlds are made");
  app.add_option("--files", files, "files in the synced folder");
  app.add_option("--rounds", rounds, "starts measured");
  app.add_option("--idle-seconds", idle_seconds, "idle time before memory is read");
  CLI11_PARSE(app, argc, argv);
  // The start measurement needs no server, so it runs in every case. Its failure ends the program
  // before the much longer memory part.
  if (const int failed = vandu::start_bench(folder, rounds); failed != 0) {
    return failed;
  }
  if (server.empty()) {
    fmt::print("memory: not measured without --server\n");
    return 0;
  }
  return vandu::memory_bench(server, folder, files, idle_seconds);
}
