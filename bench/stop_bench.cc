// How long a stop takes to end a pass, against a running vandu-testserver: passes over a folder
// of many files stopped at several moments (the first pass while it scans, reconciles and sends,
// then idle passes while they load, scan and reconcile), and a pass that sends one large file,
// then one that fetches it, each stopped half a second into the transfer. Each line gives the time
// from the stop to the pass's end; the target is about a second.
//
//   vandu_stop_bench --server http://127.0.0.1:PORT [--folder DIR] [--files 100000]
//                    [--folders 1000] [--mib 1024]
//
// The server must offer the test controls (the benchmark creates its own accounts through
// them). The folders are built in a fresh folder under DIR and removed at the end.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/sync_engine/sync_pass.h"

namespace vandu {
namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr double kStopTargetMs = 1000;

struct StoppedPass {
  double stop_ms = 0;  // from the stop to the pass's end
  bool ended_by_itself = false;
  bool stopped = false;  // the pass says it was stopped (or was cancelled)
  std::uint32_t transferred = 0;
};

// Runs a pass and asks it to stop `after` its start (unless it ends first).
StoppedPass pass_stopped_after(const ApiSession& session, const SyncFolder& folder,
                               std::chrono::milliseconds after) {
  PassControl control;
  control.stop = std::make_shared<std::atomic<bool>>(false);
  auto pass = std::async(std::launch::async,
                         [&] { return run_sync_pass(session, folder, control, nullptr); });
  StoppedPass result;
  if (pass.wait_for(after) == std::future_status::ready) {
    result.ended_by_itself = true;
  }
  const auto stop = Clock::now();
  control.stop->store(true);
  auto summary = pass.get();
  result.stop_ms = ms_since(stop);
  if (summary) {
    result.stopped = summary->stopped;
    result.transferred = summary->uploaded + summary->downloaded;
  } else {
    result.stopped = is_cancellation(summary.error());
    if (!result.stopped) {
      fmt::print(stderr, "  the pass failed: {}\n", fmt_sync_error(summary.error()));
    }
  }
  return result;
}

// Prints one stopped pass; gives its stop time when it was stopped.
double report(std::string_view what, std::chrono::milliseconds after, const StoppedPass& pass) {
  if (pass.ended_by_itself) {
    fmt::print("  {} ended by itself before {} ms\n", what, after.count());
    return 0;
  }
  fmt::print("  {} stopped {} ms in: ended {:.0f} ms after the stop ({} transferred{})\n", what,
             after.count(), pass.stop_ms, pass.transferred,
             pass.stopped ? "" : ", not reported as stopped");
  return pass.stop_ms;
}

bool build_tree(const std::filesystem::path& top, std::uint64_t files, std::uint64_t per_folder) {
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::filesystem::path path =
        top / fmt::format("folder-{:04}/document-{:06}.txt", i / per_folder, i % per_folder);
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

bool write_large_file(const std::filesystem::path& path, std::uint64_t mib) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const Bytes block = random_bytes(1 << 20);
  for (std::uint64_t i = 0; i < mib && out; ++i) {
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

SyncFolder folder_in(const std::filesystem::path& work, std::string_view name) {
  SyncFolder folder;
  folder.local_path = work / name;
  folder.state_path = work / fmt::format("{}-state", name) / "state.json";
  std::filesystem::create_directories(folder.local_path);
  return folder;
}

int run(const std::string& server, const std::filesystem::path& parent, std::uint64_t files,
        std::uint64_t folders, std::uint64_t mib) {
  const std::filesystem::path work =
      parent / fmt::format("vandu-stop-bench-{}", to_hex(random_bytes(4)));
  std::filesystem::create_directories(work);
  const RemovedAtEnd cleanup{work};
  double worst = 0;

  SessionRef many = signed_in_account(server, "stop-bench", 4 * files * 4096);
  if (!many) {
    return 1;
  }
  const SyncFolder tree = folder_in(work, "Many");
  const std::uint64_t per_folder = std::max<std::uint64_t>(1, (files + folders - 1) / folders);
  fmt::print("a pass over {} files in {} folders\n", files, (files + per_folder - 1) / per_folder);
  if (!build_tree(tree.local_path, files, per_folder)) {
    fmt::print(stderr, "cannot build the tree\n");
    return 1;
  }
  std::fflush(stdout);
  for (const auto after : {100ms, 1000ms, 3000ms}) {
    worst = std::max(worst, report("first pass", after, pass_stopped_after(*many, tree, after)));
    std::fflush(stdout);
  }
  // The rest is sent, then the feed's report of it is taken in, unmeasured.
  for (int i = 0; i < 2; ++i) {
    if (auto synced = run_sync_pass(*many, tree, PassControl{}, nullptr); !synced) {
      fmt::print(stderr, "cannot sync the tree: {}\n", fmt_sync_error(synced.error()));
      return 1;
    }
  }
  for (const auto after : {100ms, 500ms, 1000ms, 1500ms}) {
    worst = std::max(worst, report("idle pass", after, pass_stopped_after(*many, tree, after)));
    std::fflush(stdout);
  }

  SessionRef large = signed_in_account(server, "stop-bench-large", 4 * mib * (1 << 20));
  if (!large) {
    return 1;
  }
  const SyncFolder up = folder_in(work, "Up");
  fmt::print("a pass over one file of {} MiB\n", mib);
  if (!write_large_file(up.local_path / "large.bin", mib)) {
    fmt::print(stderr, "cannot write the large file\n");
    return 1;
  }
  std::fflush(stdout);
  worst = std::max(worst, report("sending it", 500ms, pass_stopped_after(*large, up, 500ms)));
  if (auto sent = run_sync_pass(*large, up, PassControl{}, nullptr); !sent) {
    fmt::print(stderr, "cannot send the large file: {}\n", fmt_sync_error(sent.error()));
    return 1;
  }
  const SyncFolder down = folder_in(work, "Down");
  worst = std::max(worst, report("fetching it", 500ms, pass_stopped_after(*large, down, 500ms)));
  fmt::print("longest time from a stop to the pass's end: {:.0f} ms (target < {:.0f} ms)\n", worst,
             kStopTargetMs);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"How long a stop takes to end a pass"};
  std::string server;
  std::string folder = std::filesystem::temp_directory_path().string();
  std::uint64_t files = 100000;
  std::uint64_t folders = 1000;
  std::uint64_t mib = 1024;
  app.add_option("--server", server, "address of a running vandu-testserver")->required();
  app.add_option("--folder", folder, "where the synced folders are built");
  app.add_option("--files", files, "files in the large folder");
  app.add_option("--folders", folders, "folders they are spread over");
  app.add_option("--mib", mib, "size of the large file in MiB");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(server, folder, files, folders, mib);
}
