// A `status` request over the service's socket, as the window polls it: one client after
// another (median and 99th percentile of the round trip), then 64 clients at once, all of which
// must be answered. The reply carries 1,000 problems and 8 recent items, and the service writes
// it afresh for every request, as its status builder does.
//
//   vandu_pipe_bench [--rounds 2000] [--bursts 20]
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/service_folder.h"
#include "desktop/pipe_client.h"
#include "syncd/pipe_server.h"

namespace vandu {
namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Builds one fixed status whose lists and texts set the size of the reply, so every request asks
// for the same amount of work.
DaemonStatus busy_status() {
  DaemonStatus status;
  status.logged_in_as = "ann@example.com";
  status.remembered = true;
  status.syncing_path = "/home/ann/Vandu";
  status.mode = SyncMode::Sync;
  status.note = "Syncing";
  status.sync_status = SyncStatus::Syncing;
  status.plan_name = "Plus";
  status.quota_bytes = 200'000'000'000;
  status.used_bytes = 12'345'678'901;
  status.last_check = 1'797'336'000;
  status.saved_path = status.syncing_path;
  status.saved_mode = status.mode;
  status.daemon_version = "0.1.1";
  for (int i = 0; i < 8; ++i) {
    // Each item is one second older than the one before it: the last, at i = 7, gets
    // 1,797,335,993.
    status.recent.push_back({1'797'336'000u - i, ActivityKind::Uploaded,
                             fmt::format("Photos/2026/holiday/IMG_{:04}.jpg", i), std::nullopt});
  }
  // The padded index keeps the paths equally long, from "part 0000" to "part 0999".
  for (int i = 0; i < 1000; ++i) {
    status.problems.push_back(
        {1'797'336'000, ActivityKind::Error,
         fmt::format("Projects/archive/part {:04}/notes.txt", i),
         "The system refused access to this item (permissions, or another program is "
         "protecting it)"});
  }
  status.progress = ProgressInfo{"Uploading",  3,         10, "Photos/2026/holiday/IMG_0009.jpg",
                                 4'000'000,    8'000'000, 1,  500,
                                 1'797'335'990};
  return status;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  using namespace vandu;
  CLI::App app("status requests over the service's socket");
  int rounds = 2000;
  int bursts = 20;
  app.add_option("--rounds", rounds, "status requests one after another");
  app.add_option("--bursts", bursts, "bursts of 64 clients at once");
  CLI11_PARSE(app, argc, argv);

  // Declared before the log, the listener and the server, so it is destroyed after them.
  bench::ServiceFolder folder;
  ServiceLog log(folder.env);
  auto listener = open_pipe_listener(folder.env, "vandu-bench-pipe");
  if (!listener) {
    fmt::print(stderr, "could not open the pipe: {}\n", listener.error().text());
    return 1;
  }
  const DaemonStatus status = busy_status();
  // The handler holds `status` by reference and returns it for any request; `status` is declared
  // first and therefore outlives the server.
  PipeServer server(
      std::move(*listener), [&status](Request) -> Response { return status; }, log, getuid());
  server.start();
  const std::size_t reply_bytes = response_text(status).size() + 1;

  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto reply = send_request("vandu-bench-pipe", StatusRequest{}, folder.env);
    // The time is taken before the reply is examined, so the check adds nothing to it. An error
    // and a reply of another kind both end the run here, whereas the bursts below count failures
    // and carry on.
    times.push_back(us_since(start));
    if (!reply || !std::holds_alternative<DaemonStatus>(*reply)) {
      fmt::print(stderr, "status request failed: {}\n",
                 reply ? "not a status" : reply.error().text());
      return 1;
    }
  }
  fmt::print(
      "status round trip ({} problems, {} recent, {} KiB reply): median {:.0f} us, "
      "99th percentile {:.0f} us over {} requests\n",
      status.problems.size(), status.recent.size(), reply_bytes / 1024, percentile(times, 0.5),
      percentile(times, 0.99), rounds);

  constexpr int kClients = 64;
  std::vector<double> burst_ms;
  int answered = 0;
  for (int b = 0; b < bursts; ++b) {
    // Atomic because up to 64 client threads may add to it at the same moment.
    std::atomic<int> ok{0};
    // One place more than there are clients, for the main thread, so no request is sent until all
    // the threads exist and their creation is not measured. With only 64 places the clients would
    // release each other and the main thread would wait for ever.
    std::barrier start_line(kClients + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        start_line.arrive_and_wait();
        auto reply = send_request("vandu-bench-pipe", StatusRequest{}, folder.env);
        if (reply && std::holds_alternative<DaemonStatus>(*reply)) {
          ++ok;
        }
      });
    }
    start_line.arrive_and_wait();
    // Read after the barrier opens and again after the last join, so a burst lasts as long as its
    // slowest client.
    const auto start = Clock::now();
    for (auto& client : clients) {
      client.join();
    }
    burst_ms.push_back(us_since(start) / 1000.0);
    // Read after every join, when no client can still add to the count or touch the locals it
    // captured by reference.
    answered += ok.load();
  }
  fmt::print(
      "{} clients at once: {} of {} answered; all answered in median {:.1f} ms, "
      "slowest burst {:.1f} ms over {} bursts\n",
      kClients, answered, kClients * bursts, percentile(burst_ms, 0.5), percentile(burst_ms, 1.0),
      bursts);
  server.stop();
  // One missing answer fails the program: 20 bursts need 1,280 answers, so 1,279 gives exit code
  // 1.
  return answered == kClients * bursts ? 0 : 1;
}
