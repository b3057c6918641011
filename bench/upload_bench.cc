// Upload throughput against a running vandu-testserver, beside the sealing throughput of one
// core, with the memory the upload costs and the requests it sends.
//
//   vandu_upload_bench --server http://127.0.0.1:PORT [--mib 1024] [--folder DIR] [--file F]
//
// The server must offer the test controls (it creates its own account through them). With
// --file, that file is uploaded instead of one written in DIR; a file already flushed to disk
// keeps the write-back of its own pages out of the measurement.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/bench_support.h"
#include "core/api/api_client.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/sign_in.h"
#include "core/upload/upload.h"
#include "platform/memory_usage.h"

namespace vandu {
namespace {

using namespace bench;
// Seals `rounds` chunks of 8 MiB on this thread; MB/s of plaintext.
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

int run(const std::string& server, std::uint64_t mib, const std::filesystem::path& folder,
        const std::string& given_file, std::size_t in_flight) {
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

  const double seal = seal_rate(64);

  (void)control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const auto start = Clock::now();
  auto node = upload_file(*session, std::nullopt, file);
  const double elapsed = seconds_since(start);
  const auto after = platform::resident_memory();
  if (given_file.empty()) {
    std::filesystem::remove(file);
  }
  if (!node) {
    fmt::print(stderr, "upload failed: {}\n", fmt_session_error(node.error()));
    return 1;
  }

  std::size_t requests = 0;
  std::size_t address_requests = 0;
  if (auto log = control(anonymous, "GET", "/_test/log", std::nullopt)) {
    const Json entries = Json::parse(log->body, nullptr, false);
    if (entries.is_array()) {
      requests = entries.size();
      for (const Json& entry : entries) {
        const std::string path = entry.value("path", "");
        address_requests += path.ends_with("/upload-url");
      }
    }
  }

  const double upload = megabytes(size) / elapsed;
  const std::uint64_t chunks = chunk_count_for(size);
  fmt::print("upload of {} MiB ({} chunks, {} in flight): {:.2f} s, {:.0f} MB/s\n", size >> 20,
             chunks, in_flight, elapsed, upload);
  fmt::print("sealing 8 MiB chunks on one core: {:.0f} MB/s\n", seal);
  fmt::print("upload / sealing: {:.2f}\n", upload / seal);
  if (before && after) {
    const std::uint64_t above =
        after->peak_bytes > before->current_bytes ? after->peak_bytes - before->current_bytes : 0;
    fmt::print("peak resident memory above the start: {:.1f} MiB\n",
               static_cast<double>(above) / (1024.0 * 1024.0));
  }
  fmt::print(
      "HTTP requests: {} in all, {} address requests ({:.1f} chunks per request)\n", requests,
      address_requests,
      address_requests ? static_cast<double>(chunks) / static_cast<double>(address_requests) : 0.0);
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
  std::size_t in_flight = vandu::kChunksInFlight;
  app.add_option("--chunks-in-flight", in_flight, "chunks sent at once")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!folder.empty() || !file.empty()) {
    return vandu::run(server, mib, folder, file, in_flight);
  }
  auto work = vandu::bench::private_work_folder("upload-bench");
  if (!work) {
    return 1;
  }
  const int status = vandu::run(server, mib, *work, file, in_flight);
  std::error_code ignored;
  std::filesystem::remove_all(*work, ignored);
  return status;
}
