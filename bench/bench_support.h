// What the benchmarks share: timing, the test server's controls, a fresh signed-in account,
// the sealing rate of one core, a private work folder and a folder removed at the end, and the
// bare directory walk that is the floor of every measurement of the local folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/api/api_client.h"
#include "core/json/json.h"
#include "core/session/session.h"

namespace vandu::bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
double ms_since(Clock::time_point start);
inline double megabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}
inline double mebibytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A request to the test server's controls, without a token.
std::expected<HttpResponse, ApiError> control(const ApiClient& client, std::string method,
                                              std::string path, std::optional<OrderedJson> body);

// Creates an account with a random address (`label` in it), the given quota and key-derivation
// function (cheap PBKDF2 unless told) through the controls, and signs in; prints why on
// standard error and gives none when either fails.
SessionRef signed_in_account(const std::string& server, std::string_view label, std::uint64_t quota,
                             std::string_view kdf = "pbkdf2-sha256");

// Seals `rounds` chunks of 8 MiB on this thread; MB/s of plaintext.
double seal_rate(int rounds);

// A fresh folder "vandu-{label}-XXXXXX" made by mkdtemp in the temporary folder (0700, a name
// nobody can plant first); none, with the reason on standard error, when it cannot be made.
std::optional<std::filesystem::path> private_work_folder(std::string_view label);

// Removes a benchmark's folder, with everything in it, when the benchmark ends.
struct RemovedAtEnd {
  explicit RemovedAtEnd(std::filesystem::path folder) : path(std::move(folder)) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// The floor: every entry below `top` listed once and described once (lstat), nothing kept.
// Gives the time in milliseconds and the number of entries seen.
double time_bare_walk(const std::filesystem::path& top, std::uint64_t& seen);

}  // namespace vandu::bench
