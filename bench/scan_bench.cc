// The local scan of a large synced folder beside its floor, a bare readdir + fstatat walk of
// the same tree, with the resident memory the scan costs per item.
//
//   vandu_scan_bench [--folders 1000] [--files 100] [--rounds 3] [--folder DIR]
//
// The tree is built in a fresh folder under DIR (the temporary folder by default) and removed
// at the end. Each figure is the best of the rounds, taken after a warm-up walk, so that the
// page cache holds the whole tree and both sides measure the same work.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/bench_support.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/sync_engine/local_scan.h"
#include "platform/memory_usage.h"
#include "platform/sync_root.h"

namespace vandu {
namespace {

using namespace bench;
// File numbers start again in each folder, so names repeat across folders and only the path is
// unique. Each file holds its own number as text, one to a few bytes. The first failure ends the
// build and leaves what was made for the caller to remove.
bool build_tree(const std::filesystem::path& top, int folders, int files) {
  for (int f = 0; f < folders; ++f) {
    const std::filesystem::path folder = top / fmt::format("folder-{:04}", f);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream out(folder / fmt::format("document-{:06}.txt", i), std::ios::binary);
      out << i;
      if (!out) {
        return false;
      }
    }
  }
  return true;
}
// `peak_above_start` is in bytes and stays 0 when memory could not be read or did not rise above
// the start.
struct ScanRun {
  double ms = 0;
  std::size_t items = 0;
  std::uint64_t peak_above_start = 0;
};

ScanRun time_scan(platform::SyncRoot& root) {
  // The peak is a high-water mark for the whole process. Without a reset before each scan, a
  // higher peak from earlier work would be counted as this scan's.
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  ScanRun run;
  const auto start = Clock::now();
  // Reading the rules is inside the timed span, so the runs with an ignore file also pay for
  // loading it.
  const std::vector<IgnoreRule> rules = read_ignore_rules(root).value();
  auto scanned = scan_local_folder(root, "", ScanFilters{{}, rules}, nullptr);
  run.ms = ms_since(start);
  const auto after = platform::resident_memory();
  if (!scanned) {
    fmt::print(stderr, "the scan failed\n");
  }
  run.items = scanned ? scanned->items.size() : 0;
  // Both readings may be missing, and the unsigned subtraction would wrap if the peak were not
  // above the start. A start of 60 MiB and a peak of 95 MiB give 35 MiB.
  if (before && after && after->peak_bytes > before->current_bytes) {
    run.peak_above_start = after->peak_bytes - before->current_bytes;
  }
  return run;
}

// Two series of scans run over one tree: the first without an ignore file, interleaved with bare
// walks, the second with one. The tree is removed on each early return and again before the
// results are printed.
int run(int folders, int files, int rounds, const std::filesystem::path& parent) {
  const std::filesystem::path top =
      parent / fmt::format("vandu-scan-bench-{}", to_hex(random_bytes(4)));
  fmt::print("building {} files in {} folders under {} ...\n", folders * files, folders,
             top.string());
  if (!build_tree(top, folders, files)) {
    fmt::print(stderr, "cannot build the tree\n");
    std::filesystem::remove_all(top);
    return 1;
  }
  auto root = platform::LocalSyncRoot::open(top);
  if (!root) {
    fmt::print(stderr, "cannot open the root: {}\n", root.error().text());
    std::filesystem::remove_all(top);
    return 1;
  }

  std::uint64_t seen = 0;
  time_bare_walk(top, seen);  // warm-up
  // A start value above any real time lets the first round replace it; main guarantees at least
  // one round.
  double best_walk = 1e300;
  ScanRun best_scan{1e300, 0, 0};
  std::uint64_t first_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    best_walk = std::min(best_walk, time_bare_walk(top, seen));
    const ScanRun scan = time_scan(**root);
    // Only the first round's memory is kept. Later scans may reuse pages the allocator still holds
    // from earlier ones, so their growth above the start can look smaller than the real cost.
    if (round == 0) {
      first_peak = scan.peak_above_start;
    }
    if (scan.ms < best_scan.ms) {
      best_scan = scan;
    }
  }

  {
    // Written only after the first series, which must run without rules. The enclosing block
    // closes the stream, so the text is in the file before the next scan reads it. None of the
    // five patterns matches the generated names, so the scan still has the whole tree to go
    // through.
    std::ofstream rules(top / ".vanduignore", std::ios::binary);
    rules << "# typical rules\n*.log\nnode_modules/\n/build/\n.git/\n*.bak\n";
  }
  ScanRun best_ruled{1e300, 0, 0};
  for (int round = 0; round < rounds; ++round) {
    const ScanRun scan = time_scan(**root);
    if (scan.ms < best_ruled.ms) {
      best_ruled = scan;
    }
  }
  std::filesystem::remove_all(top);

  const double items = static_cast<double>(best_scan.items);
  fmt::print("entries: {} seen by the bare walk, {} items in the scan\n", seen, best_scan.items);
  fmt::print("bare readdir+fstatat walk: {:.1f} ms\n", best_walk);
  fmt::print("local scan: {:.1f} ms ({:.2f}x the bare walk)\n", best_scan.ms,
             best_scan.ms / best_walk);
  fmt::print("local scan with 5 ignore rules: {:.1f} ms ({:.2f}x the bare walk)\n", best_ruled.ms,
             best_ruled.ms / best_walk);
  // As an example, 20 MiB over 100,000 items is about 210 bytes each. The test for zero items
  // avoids a division by zero after a failed scan.
  fmt::print("peak resident memory above the start: {:.1f} MiB, {:.0f} bytes per item\n",
             static_cast<double>(first_peak) / (1024.0 * 1024.0),
             items > 0 ? static_cast<double>(first_peak) / items : 0.0);
  return 0;
}

}  // namespace
}  // namespace vandu

// Rounds below 1 are raised to 1, since otherwise the start values would be printed as results.
int main(int argc, char** argv) {
  CLI::App app{"Local scan time and memory beside a bare directory walk."};
  int folders = 1000;
  int files = 100;
  int rounds = 3;
  std::string folder = std::filesystem::temp_directory_path();
  app.add_option("--folders", folders, "number of folders");
  app.add_option("--files", files, "files per folder");
  app.add_option("--rounds", rounds, "timed rounds; the best is shown");
  app.add_option("--folder", folder, "where the tree is built");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(folders, files, std::max(rounds, 1), folder);
}
