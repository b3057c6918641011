// Moving a folder of 10,000 files to the Trash, as the service does when a pass removes a local
// folder: on the home folder's file system this is one rename plus the Trash's record, so the
// goal is under 0.2 s.
//
//   vandu_trash_bench [--files 10000] [--rounds 3] [--folder DIR]
//
// HOME and the XDG folders are pointed at a fresh folder under DIR before GLib reads them, so the
// run uses a Trash of its own there; everything is removed at the end.
#include <fmt/format.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench/bench_support.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "platform/desktop/trash.h"

namespace vandu {
namespace {

using namespace bench;

bool fill(const std::filesystem::path& folder, int files) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    std::ofstream out(folder / fmt::format("document-{:06}.txt", i), std::ios::binary);
    out << i;
    if (!out) {
      return false;
    }
  }
  return true;
}

int run(int files, int rounds, const std::filesystem::path& parent) {
  const std::filesystem::path home =
      parent / fmt::format("vandu-trash-bench-{}", to_hex(random_bytes(4)));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  double best = 1e300;
  double worst = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::filesystem::path folder = home / fmt::format("synced/folder-{}", round);
    if (!fill(folder, files)) {
      fmt::print(stderr, "cannot write the files\n");
      std::filesystem::remove_all(home);
      return 1;
    }
    const auto start = Clock::now();
    auto trashed = platform::move_to_trash(folder);
    const double ms = ms_since(start);
    if (!trashed) {
      fmt::print(stderr, "the Trash refused the folder: {}\n", trashed.error().text());
      std::filesystem::remove_all(home);
      return 1;
    }
    best = std::min(best, ms);
    worst = std::max(worst, ms);
  }
  std::filesystem::remove_all(home);
  fmt::print("Trash of a folder of {} files: best {:.2f} ms, worst {:.2f} ms (goal under 200 ms)\n",
             files, best, worst);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Moving a folder of many files to the Trash."};
  int files = 10000;
  int rounds = 3;
  std::string folder = std::filesystem::temp_directory_path();
  app.add_option("--files", files, "files in the folder")->check(CLI::PositiveNumber);
  app.add_option("--rounds", rounds, "folders moved")->check(CLI::PositiveNumber);
  app.add_option("--folder", folder, "where the home folder of the run is made");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(files, rounds, folder);
}
