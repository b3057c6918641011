// Whole sync passes over a large synced folder against a running vandu-testserver: the first
// pass that uploads every file, an idle pass that finds nothing to do (warm remote cache, state
// file present), and a pass after a hundred files changed, each with its wall time, the HTTP
// requests it sent and the resident memory it cost per file, beside the floor of a bare
// readdir + fstatat walk of the same tree. With --scale the whole run is repeated at twice the
// size, to show whether the passes grow linearly.
//
//   vandu_pass_bench --server http://127.0.0.1:PORT [--folder DIR] [--files 100000]
//                    [--folders 1000] [--touched 100] [--rounds 3] [--scale]
//
// The server must offer the test controls (the benchmark creates its own account through them
// and reads the server's request log). The tree is built in a fresh folder under DIR and
// removed at the end; the state file and the remote cache lie beside it.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "bench/bench_support.h"
#include "core/api/api_client.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/json/json.h"
#include "core/session/sign_in.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/sync_pass.h"
#include "platform/memory_usage.h"

namespace vandu {
namespace {

using namespace bench;

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr double kIdleSecondsTarget = 2.0;
constexpr double kWalkRatioTarget = 2.0;
constexpr double kBytesPerFileTarget = 500.0;
// Twice the files may cost at most this many times the time and memory.
constexpr double kScaleRatioTarget = 2.1;
// The server's request log keeps this many of the latest entries.
constexpr int kLogCapacity = 100000;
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
// The requests in the server's log, counted by method and path; a path segment that holds an
// id (eight characters or more with a digit) counts as ":id", so that a hundred uploads show
// as one line.
std::expected<std::map<std::string, int>, std::string> logged_requests(const ApiClient& client) {
  auto reply = control(client, "GET", "/_test/log", std::nullopt);
  if (!reply || reply->status != 200) {
    return std::unexpected(std::string("GET /_test/log failed"));
  }
  const Json log = Json::parse(reply->body, nullptr, false);
  if (!log.is_array()) {
    return std::unexpected(std::string("the request log is not a list"));
  }
  std::map<std::string, int> counts;
  for (const Json& entry : log) {
    std::string shape = entry.value("method", "?") + " ";
    const std::string path = entry.value("path", "");
    std::size_t begin = 0;
    while (begin < path.size()) {
      std::size_t end = path.find('/', begin + 1);
      if (end == std::string::npos) {
        end = path.size();
      }
      const std::string_view segment(path.data() + begin, end - begin);
      const bool id = segment.size() > 8 && std::any_of(segment.begin(), segment.end(), [](char c) {
                        return c >= '0' && c <= '9';
                      });
      shape += id ? std::string("/:id") : std::string(segment);
      begin = end;
    }
    ++counts[shape];
  }
  return counts;
}

int request_total(const std::map<std::string, int>& counts) {
  int total = 0;
  for (const auto& [shape, count] : counts) {
    total += count;
  }
  return total;
}

// The count as text, marked when the log may have dropped older entries.
std::string request_count(const std::map<std::string, int>& counts) {
  const int total = request_total(counts);
  return total >= kLogCapacity ? fmt::format("at least {}", total) : fmt::format("{}", total);
}

std::string request_shapes(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [shape, count] : counts) {
    text += fmt::format("{}{} x{}", text.empty() ? "" : ", ", shape, count);
  }
  return text;
}

// What tells whether a file was written: its inode, size and modification time.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return {};
  }
  return {true, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct PassRun {
  bool ok = false;
  double ms = 0;
  std::uint64_t peak_above_start = 0;
  std::uint64_t start_bytes = 0;  // resident memory when the pass started
  bool state_written = false;
  bool cache_written = false;
  std::map<std::string, int> requests;
  SyncSummary summary;
};

// One pass, timed, with the requests it sent and its peak resident memory above the start
// (freed heap is handed back first, so that the start is what is really held).
PassRun measured_pass(const ApiSession& session, const ApiClient& anonymous,
                      const SyncFolder& folder) {
  PassRun run;
  const FileStamp state_before = stamp_of(folder.state_path);
  const FileStamp cache_before = stamp_of(remote_cache_path(folder.state_path));
  if (auto cleared = control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
      !cleared || cleared->status != 200) {
    fmt::print(stderr, "cannot clear the request log\n");
    return run;
  }
  ::malloc_trim(0);
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const PassControl pass;
  const auto start = Clock::now();
  auto summary = run_sync_pass(session, folder, pass, nullptr);
  run.ms = ms_since(start);
  const auto after = platform::resident_memory();
  run.state_written = stamp_of(folder.state_path) != state_before;
  run.cache_written = stamp_of(remote_cache_path(folder.state_path)) != cache_before;
  run.start_bytes = before ? before->current_bytes : 0;
  if (!summary) {
    fmt::print(stderr, "the pass failed: {}\n", fmt_sync_error(summary.error()));
    return run;
  }
  run.summary = std::move(*summary);
  if (before && after && after->peak_bytes > before->current_bytes) {
    run.peak_above_start = after->peak_bytes - before->current_bytes;
  }
  for (const std::string& error : run.summary.errors) {
    fmt::print(stderr, "  error: {}\n", error);
  }
  for (const SyncProblem& problem : run.summary.problems) {
    fmt::print(stderr, "  problem: {}: {}\n", problem.path, problem.text);
  }
  auto requests = logged_requests(anonymous);
  if (!requests) {
    fmt::print(stderr, "{}\n", requests.error());
    return run;
  }
  run.requests = std::move(*requests);
  run.ok = true;
  return run;
}

std::uint32_t transfers(const SyncSummary& summary) {
  return summary.uploaded + summary.downloaded + summary.removed_local + summary.trashed_remote +
         summary.conflicts;
}

struct SizeRun {
  bool ok = false;
  double idle_ms = 0;
  double touched_ms = 0;
  double walk_ms = 0;
  std::uint64_t idle_peak = 0;
};

SizeRun run_size(const std::string& server, const std::filesystem::path& parent,
                 std::uint64_t files, std::uint64_t folders, std::uint64_t touched, int rounds) {
  SizeRun result;
  const ApiClient anonymous = new_api_client(server);
  SessionRef signed_in = signed_in_account(server, "pass-bench", 4 * files * 4096);
  if (!signed_in) {
    return result;
  }
  const ApiSession& session = *signed_in;

  const std::filesystem::path work =
      parent / fmt::format("vandu-pass-bench-{}", to_hex(random_bytes(4)));
  SyncFolder folder;
  folder.local_path = work / "Synced";
  folder.state_path = work / "state" / "state.json";
  folder.mode = SyncMode::Sync;
  std::filesystem::create_directories(folder.state_path.parent_path());
  const std::uint64_t per_folder = std::max<std::uint64_t>(1, (files + folders - 1) / folders);
  fmt::print("{} files in {} folders under {}\n", files, (files + per_folder - 1) / per_folder,
             folder.local_path.string());
  if (!build_tree(folder.local_path, files, per_folder)) {
    fmt::print(stderr, "cannot build the tree\n");
    std::filesystem::remove_all(work);
    return result;
  }
  ::sync();
  std::fflush(stdout);

  const auto finish = [&]() {
    std::filesystem::remove_all(work);
    return result;
  };
  PassRun first = measured_pass(session, anonymous, folder);
  if (!first.ok) {
    return finish();
  }
  fmt::print(
      "  first pass (information): {} items uploaded in {:.1f} s, {:.0f} files/s, {} requests, "
      "peak memory +{:.1f} MiB\n",
      first.summary.uploaded, first.ms / 1000, static_cast<double>(files) / (first.ms / 1000),
      request_count(first.requests), static_cast<double>(first.peak_above_start) / (1 << 20));
  std::fflush(stdout);
  // The feed now reports the first pass's own uploads; this pass takes them into the cache.
  first.summary = SyncSummary{};  // its list of events would stay in the figures below
  PassRun catch_up = measured_pass(session, anonymous, folder);
  if (!catch_up.ok) {
    return finish();
  }
  fmt::print("  second pass (information, reads the first's changes): {:.0f} ms, {} requests\n",
             catch_up.ms, request_count(catch_up.requests));
  std::fflush(stdout);

  catch_up.summary = SyncSummary{};

  const double per_file = static_cast<double>(files);
  // The idle passes and the bare walks take turns, so that both see the same load; the medians
  // count.
  std::uint64_t seen = 0;
  time_bare_walk(folder.local_path, seen);  // warm-up
  std::vector<double> idle_times;
  std::vector<double> walk_times;
  std::vector<std::uint64_t> idle_peaks;
  std::uint64_t start_bytes = 0;
  int most_requests = 0;
  int writes = 0;
  std::map<std::string, int> idle_requests;
  for (int round = 0; round < rounds; ++round) {
    PassRun run = measured_pass(session, anonymous, folder);
    if (!run.ok) {
      return finish();
    }
    if (transfers(run.summary) != 0) {
      fmt::print(stderr, "  the idle pass did something: {} items\n", transfers(run.summary));
    }
    idle_peaks.push_back(run.peak_above_start);
    idle_times.push_back(run.ms);
    start_bytes = std::max(start_bytes, run.start_bytes);
    writes += (run.state_written ? 1 : 0) + (run.cache_written ? 1 : 0);
    if (request_total(run.requests) >= most_requests) {
      most_requests = request_total(run.requests);
      idle_requests = run.requests;
    }
    walk_times.push_back(time_bare_walk(folder.local_path, seen));
  }
  const double idle_ms = median(idle_times);
  const double walk_ms = median(walk_times);
  const std::uint64_t idle_peak = median(idle_peaks);

  for (std::uint64_t i = 0; i < touched; ++i) {
    const std::uint64_t index = (i * (files / std::max<std::uint64_t>(touched, 1))) % files;
    std::ofstream out(folder.local_path / file_path(index, per_folder),
                      std::ios::binary | std::ios::trunc);
    out << "changed " << index;
  }
  const PassRun changed = measured_pass(session, anonymous, folder);
  if (!changed.ok) {
    return finish();
  }

  std::error_code ignored;
  const auto state_bytes = std::filesystem::file_size(folder.state_path, ignored);
  const auto cache_bytes =
      std::filesystem::file_size(remote_cache_path(folder.state_path), ignored);
  fmt::print("  bare readdir+fstatat walk (the floor), median of {}: {:.1f} ms ({} entries)\n",
             rounds, walk_ms, seen);
  fmt::print("  idle pass, median of {}: {:.0f} ms (target < {:.0f} ms)\n", rounds, idle_ms,
             kIdleSecondsTarget * 1000);
  fmt::print("  idle pass / bare walk: {:.2f} (target <= {:.0f})\n", idle_ms / walk_ms,
             kWalkRatioTarget);
  fmt::print("  idle pass requests: {} (target 1): {}\n", most_requests,
             request_shapes(idle_requests));
  fmt::print(
      "  idle pass writes of the state file and the remote cache: {} in {} passes (target 0)\n",
      writes, rounds);
  fmt::print(
      "  idle pass peak memory, median of {}: +{:.1f} MiB above the start of {:.1f} MiB, {:.0f} "
      "bytes per file (target <= {:.0f})\n",
      rounds, static_cast<double>(idle_peak) / (1 << 20),
      static_cast<double>(start_bytes) / (1 << 20), static_cast<double>(idle_peak) / per_file,
      kBytesPerFileTarget);
  fmt::print("  state file {:.1f} MB, remote cache {:.1f} MB ({:.0f} + {:.0f} bytes per file)\n",
             static_cast<double>(state_bytes) / 1e6, static_cast<double>(cache_bytes) / 1e6,
             static_cast<double>(state_bytes) / per_file,
             static_cast<double>(cache_bytes) / per_file);
  fmt::print("  pass after touching {} files: {:.0f} ms, {} uploaded, {} requests: {}\n", touched,
             changed.ms, changed.summary.uploaded, request_count(changed.requests),
             request_shapes(changed.requests));
  fmt::print("  pass after touching {} files, peak memory: +{:.1f} MiB, {:.0f} bytes per file\n",
             touched, static_cast<double>(changed.peak_above_start) / (1 << 20),
             static_cast<double>(changed.peak_above_start) / per_file);
  result.ok = true;
  result.idle_ms = idle_ms;
  result.touched_ms = changed.ms;
  result.walk_ms = walk_ms;
  result.idle_peak = idle_peak;
  return finish();
}

int run(const std::string& server, const std::filesystem::path& parent, std::uint64_t files,
        std::uint64_t folders, std::uint64_t touched, int rounds, bool scale) {
  const SizeRun base = run_size(server, parent, files, folders, touched, rounds);
  if (!base.ok) {
    return 1;
  }
  if (!scale) {
    return 0;
  }
  const SizeRun doubled = run_size(server, parent, 2 * files, 2 * folders, touched, rounds);
  if (!doubled.ok) {
    return 1;
  }
  fmt::print(
      "{} files / {} files: idle pass {:.2f}x, pass after touching {:.2f}x, bare walk "
      "{:.2f}x (target about 2x)\n",
      2 * files, files, doubled.idle_ms / base.idle_ms, doubled.touched_ms / base.touched_ms,
      doubled.walk_ms / base.walk_ms);
  fmt::print(
      "{} files / {} files: idle pass time {:.2f}x, peak memory {:.2f}x (target <= {:.1f}x "
      "each)\n",
      2 * files, files, doubled.idle_ms / base.idle_ms,
      static_cast<double>(doubled.idle_peak) /
          static_cast<double>(std::max<std::uint64_t>(base.idle_peak, 1)),
      kScaleRatioTarget);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Whole sync passes against a running vandu-testserver."};
  std::string server;
  std::string folder = std::filesystem::temp_directory_path();
  std::uint64_t files = 100000;
  std::uint64_t folders = 1000;
  std::uint64_t touched = 100;
  int rounds = 3;
  bool scale = false;
  app.add_option("--server", server, "the test server's address")->required();
  app.add_option("--folder", folder, "where the synced folder is made");
  app.add_option("--files", files, "how many files")->check(CLI::PositiveNumber);
  app.add_option("--folders", folders, "how many folders they are spread over")
      ->check(CLI::PositiveNumber);
  app.add_option("--touched", touched, "how many files are changed for the second measure");
  app.add_option("--rounds", rounds, "timed idle passes and walks; the median is shown");
  app.add_flag("--scale", scale, "run again at twice the files and folders");
  CLI11_PARSE(app, argc, argv);
  std::filesystem::create_directories(folder);
  return vandu::run(server, folder, files, folders, std::min(touched, files), std::max(rounds, 1),
                    scale);
}
