// The folder watcher's start on a tree of many folders: the time until start_watcher returns
// (what the runner's start waits for) and the time until every folder of the tree is watched
// (what the watcher's own thread then does), with the number of watches. Goal: the whole tree
// watched in under 1 s for 10,000 folders.
//
//   vandu_watcher_bench [--folders 10000] [--files 2] [--rounds 5]
//
// The folders lie on two levels (groups of one folder holding 100), each with a few files; the
// tree is built in a fresh private folder in the temporary folder and removed at the end.
// Figures are the median of the rounds.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/bench_support.h"
#include "syncd/folder_watcher.h"

namespace vandu {
namespace {

using namespace bench;

// `folders` folders in all, the top one included: groups of one folder holding 100 more.
bool build_tree(const std::filesystem::path& top, int folders, int files) {
  std::filesystem::create_directories(top);
  std::filesystem::path group;
  for (int f = 0; f < folders - 1; ++f) {
    std::filesystem::path folder;
    if (f % 101 == 0) {
      group = top / fmt::format("group-{:03}", f / 101);
      folder = group;
    } else {
      folder = group / fmt::format("folder-{:05}", f);
    }
    std::filesystem::create_directory(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream out(folder / fmt::format("file-{}.txt", i), std::ios::binary);
      if (!(out << i)) {
        return false;
      }
    }
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(int folders, int files, int rounds) {
  auto work = private_work_folder("watcher-bench");
  if (!work) {
    return 1;
  }
  const std::filesystem::path top = *work / "Vandu";
  fmt::print("building {} folders with {} files each under {} ...\n", folders, files, top.string());
  if (!build_tree(top, folders, files)) {
    fmt::print(stderr, "cannot build the tree\n");
    std::filesystem::remove_all(*work);
    return 1;
  }
  std::vector<double> start_ms;
  std::vector<double> watched_ms;
  std::size_t watches = 0;
  for (int round = 0; round < rounds; ++round) {
    auto events = platform::open_folder_events();
    if (!events) {
      fmt::print(stderr, "no inotify: {}\n", events.error().text());
      break;
    }
    const auto start = Clock::now();
    auto watcher = start_subtree_watcher(
        top, make_flag(), make_flag(),
        [](std::string_view line) { fmt::print(stderr, "{}\n", line); }, std::move(*events));
    start_ms.push_back(ms_since(start));
    if (!watcher || !watcher->wait_until_watching(std::chrono::minutes(5))) {
      fmt::print(stderr, "the watcher did not start\n");
      break;
    }
    watched_ms.push_back(ms_since(start));
    watches = watcher->watched_folders();
  }
  std::filesystem::remove_all(*work);
  if (watched_ms.empty()) {
    return 1;
  }
  fmt::print("watcher start on {} folders: start_watcher returns in {:.2f} ms\n", folders,
             median(start_ms));
  fmt::print(
      "watcher start on {} folders: whole tree watched in {:.1f} ms, {} watches "
      "(goal: under 1000 ms)\n",
      folders, median(watched_ms), watches);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Folder watcher start time and watch count on a tree of many folders."};
  int folders = 10000;
  int files = 2;
  int rounds = 5;
  app.add_option("--folders", folders, "number of folders, the top one included");
  app.add_option("--files", files, "files per folder");
  app.add_option("--rounds", rounds, "timed rounds; the median is shown");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(std::max(folders, 1), std::max(files, 0), std::max(rounds, 1));
}
