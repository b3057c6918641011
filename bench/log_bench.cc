// The service log's `log_line`: lines per second on one thread and on eight at once. Every
// line is in the file (one write, no fsync) when the call returns, so this is the floor of
// what any part of the service pays for one event.
//
//   vandu_log_bench [--lines 20000]
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/service_folder.h"
#include "syncd/service_log.h"

namespace vandu {
namespace {

using Clock = std::chrono::steady_clock;

// Lines per second of `threads` threads writing `lines` lines each.
double lines_per_second(ServiceLog& log, int threads, int lines) {
  const std::string text =
      "syncing /home/ann/Vandu (mode Sync): uploaded Photos/2026/holiday/IMG_0042.jpg";
  const auto start = Clock::now();
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < lines; ++i) {
        log.line(text);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(threads) * lines / seconds;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  using namespace vandu;
  CLI::App app("the service log's lines per second");
  int lines = 20000;
  app.add_option("--lines", lines, "lines per thread");
  CLI11_PARSE(app, argc, argv);

  bench::ServiceFolder folder;
  ServiceLog log(folder.env);
  log.line("warm-up: the data folder is made and tidied");
  const double one = lines_per_second(log, 1, lines);
  const double eight = lines_per_second(log, 8, lines);
  fmt::print(
      "log_line: {:.0f} lines/s on one thread, {:.0f} lines/s on 8 threads "
      "({} lines each; one write per line, no fsync)\n",
      one, eight, lines);
  return 0;
}
