// Upload throughput against a running vandu-testserver, beside the sealing throughput of one
// core measured in the same rounds, with the memory the upload costs and the requests it sends;
// and the memory a sign-in with Argon2id leaves held.
//
//   vandu_upload_bench --server http://127.0.0.1:PORT [--mib 1024] [--folder DIR] [--file F]
//                      [--rounds 3] [--chunks-in-flight N]
//
// The server must offer the test controls (it creates its own account through them). With
// --file, that file is uploaded instead of one written in DIR; a file already flushed to disk
// keeps the write-back of its own pages out of the measurement.
#include <fmt/format.h>
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/bench_support.h"
#include "core/api/api_client.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "core/upload/upload.h"
#include "platform/memory_usage.h"

namespace vandu {
namespace {

using namespace bench;

bool write_test_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Bytes block = random_bytes(kChunkSize);
  for (std::uint64_t written = 0; written < size;) {
    block[0] = static_cast<std::uint8_t>(written >> 23);
    const auto n =
        static_cast<std::streamsize>(std::min<std::uint64_t>(kChunkSize, size - written));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    written += static_cast<std::uint64_t>(n);
  }
  return static_cast<bool>(out);
}

// The memory a sign-in with Argon2id leaves held: the stretch's 64 MiB must be handed back
// before anything else runs. A first sign-in warms the HTTP client up, so that its own memory
// is not counted.
void measure_sign_in(const std::string& server) {
  if (!signed_in_account(server, "warm-up", 1)) {
    return;
  }
  ::malloc_trim(0);
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  SessionRef session = signed_in_account(server, "argon2", 1, "argon2id-v1");
  const auto after = platform::resident_memory();
  if (!session || !before || !after) {
    return;
  }
  const auto above = [&](std::uint64_t bytes) {
    return mebibytes(bytes > before->current_bytes ? bytes - before->current_bytes : 0);
  };
  fmt::print(
      "sign-in with Argon2id: peak +{:.1f} MiB while stretching, +{:.1f} MiB still held after "
      "it (target: the 64 MiB given back, under 1 MiB held)\n",
      above(after->peak_bytes), above(after->current_bytes));
}

struct Round {
  double seconds = 0;
  double seal = 0;
  std::uint64_t peak_above_start = 0;
  std::size_t requests = 0;
  std::size_t address_requests = 0;
};

std::optional<Round> upload_round(const ApiSession& session, const ApiClient& anonymous,
                                  const std::filesystem::path& file) {
  Round round;
  round.seal = seal_rate(64);
  (void)control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
  // What earlier rounds freed would otherwise be reused without showing in the resident size.
  ::malloc_trim(0);
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const auto start = Clock::now();
  auto node = upload_file(session, std::nullopt, file);
  round.seconds = seconds_since(start);
  const auto after = platform::resident_memory();
  if (!node) {
    fmt::print(stderr, "upload failed: {}\n", fmt_session_error(node.error()));
    return std::nullopt;
  }
  if (before && after && after->peak_bytes > before->current_bytes) {
    round.peak_above_start = after->peak_bytes - before->current_bytes;
  }
  if (auto log = control(anonymous, "GET", "/_test/log", std::nullopt)) {
    const Json entries = Json::parse(log->body, nullptr, false);
    if (entries.is_array()) {
      round.requests = entries.size();
      for (const Json& entry : entries) {
        const std::string path = entry.value("path", "");
        round.address_requests += path.ends_with("/upload-url");
      }
    }
  }
  // The next round's chunks are stored in the space of this one's.
  (void)purge_node(session, node->id);
  return round;
}

template <typename Field>
double median_of(std::vector<Round> rounds, Field field) {
  std::sort(rounds.begin(), rounds.end(),
            [&](const Round& a, const Round& b) { return field(a) < field(b); });
  return field(rounds[rounds.size() / 2]);
}

int run(const std::string& server, std::uint64_t mib, const std::filesystem::path& folder,
        const std::string& given_file, std::size_t in_flight, int rounds) {
  measure_sign_in(server);
  const ApiClient anonymous = new_api_client(server);
  SessionRef signed_in = signed_in_account(server, "bench", mib * 1024 * 1024 * 4);
  if (!signed_in) {
    return 1;
  }
  ApiClient client = signed_in->client();
  client.chunks_in_flight = in_flight;
  const auto session =
      std::make_shared<ApiSession>(std::move(client), signed_in->email(), signed_in->master_key());

  std::filesystem::path file = given_file;
  if (file.empty()) {
    std::filesystem::create_directories(folder);
    file = folder / "upload-bench.bin";
    if (!write_test_file(file, mib * 1024 * 1024)) {
      fmt::print(stderr, "cannot write {}\n", file.string());
      return 1;
    }
  }
  const std::uint64_t size = std::filesystem::file_size(file);

  std::vector<Round> done;
  for (int r = 0; r < rounds; ++r) {
    auto round = upload_round(*session, anonymous, file);
    if (!round) {
      return 1;
    }
    done.push_back(*round);
  }
  if (given_file.empty()) {
    std::filesystem::remove(file);
  }

  const double seconds = median_of(done, [](const Round& r) { return r.seconds; });
  const double seal = median_of(done, [](const Round& r) { return r.seal; });
  const double upload = megabytes(size) / seconds;
  const std::uint64_t chunks = chunk_count_for(size);
  fmt::print("upload of {} MiB ({} chunks, {} in flight), median of {}: {:.2f} s, {:.0f} MB/s\n",
             size >> 20, chunks, in_flight, rounds, seconds, upload);
  fmt::print("sealing 8 MiB chunks on one core: {:.0f} MB/s\n", seal);
  fmt::print("upload / one core's sealing: {:.2f} (target >= 0.5)\n", upload / seal);
  std::uint64_t peak = 0;
  for (const Round& r : done) {
    peak = std::max(peak, r.peak_above_start);
  }
  fmt::print("peak resident memory above the start: {:.1f} MiB ({} chunk buffers)\n",
             mebibytes(peak), in_flight);
  const Round& last = done.back();
  fmt::print("HTTP requests: {} in all, {} address requests ({:.1f} chunks per request)\n",
             last.requests, last.address_requests,
             last.address_requests
                 ? static_cast<double>(chunks) / static_cast<double>(last.address_requests)
                 : 0.0);
  // For scripts/bench, which sets the peers beside it.
  fmt::print("upload seconds: {:.3f}\n", seconds);
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Upload throughput against a running vandu-testserver."};
  std::string server;
  std::uint64_t mib = 1024;
  std::string folder;
  app.add_option("--server", server, "the test server's address")->required();
  app.add_option("--mib", mib, "size of the uploaded file in MiB");
  std::string file;
  app.add_option("--folder", folder,
                 "where the file to upload is written (a fresh private folder by default)");
  app.add_option("--file", file, "upload this file instead");
  int rounds = 3;
  app.add_option("--rounds", rounds, "timed uploads; the median is shown")
      ->check(CLI::PositiveNumber);
  std::size_t in_flight = vandu::kChunksInFlight;
  app.add_option("--chunks-in-flight", in_flight, "chunks sent at once")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!folder.empty() || !file.empty()) {
    return vandu::run(server, mib, folder, file, in_flight, rounds);
  }
  auto work = vandu::bench::private_work_folder("upload-bench");
  if (!work) {
    return 1;
  }
  const int status = vandu::run(server, mib, *work, file, in_flight, rounds);
  std::error_code ignored;
  std::filesystem::remove_all(*work, ignored);
  return status;
}
