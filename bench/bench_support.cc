/*
 * Supplies the benchmark programs with clock arithmetic, a ready account and two reference rates.
 * Account setup goes through control to create a throwaway user, then through the ordinary login,
 * so a benchmark holds a real session. The sealing rate and the directory walk prepare their
 * inputs and time one plain loop or recursion. Setup failures are printed and come back as an
 * empty value.
 */
#include "bench/bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/sign_in.h"
#include "core/upload/upload.h"

namespace vandu::bench {
namespace {

// Owns `folder_fd`: closedir releases it through the stream, and it is closed by hand when no
// stream could be made. A failed open passed in as -1 gives 0. The folder itself is not counted:
// two files and a sub-folder holding one file give 4.
std::uint64_t bare_walk(int folder_fd) {
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  std::uint64_t seen = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    struct stat st {};
    // A symbolic link is described as itself, so it counts as one entry and is not descended into.
    // An entry that vanished since readdir is skipped uncounted.
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    ++seen;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) {
        seen += bare_walk(child);
      }
    }
  }
  ::closedir(dir);
  return seen;
}

}  // namespace

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::expected<HttpResponse, ApiError> control(const ApiClient& client, std::string method,
                                              std::string path, std::optional<OrderedJson> body) {
  ApiCall call;
  call.method = std::move(method);
  call.path = std::move(path);
  call.body = std::move(body);
  call.authorized = false;
  return send_call(client, call);
}

SessionRef signed_in_account(const std::string& server, std::string_view label, std::uint64_t quota,
                             std::string_view kdf) {
  const ApiClient anonymous = new_api_client(server);
  // Four random bytes become eight hex digits, which keeps repeated runs against one server from
  // asking for the same address.
  const std::string email = fmt::format("{}-{}@vandu.test", label, to_hex(random_bytes(4)));
  const std::string password = to_hex(random_bytes(16));
  OrderedJson account{
      {"email", email}, {"password", password}, {"kdf", kdf}, {"iters", 1000}, {"quota", quota}};
  if (auto created = control(anonymous, "POST", "/_test/accounts", account); !created) {
    fmt::print(stderr, "cannot create the account: {}\n", fmt_api_error(created.error()));
    return nullptr;
  }
  auto session = session_login(server, email, password, device_name("bench"), std::nullopt);
  if (!session) {
    fmt::print(stderr, "cannot sign in: {}\n", fmt_session_error(session.error()));
    return nullptr;
  }
  return std::move(*session);
}

double seal_rate(int rounds) {
  const Key32 key(random_bytes(Key32::kSize));
  const Bytes chunk = random_bytes(kChunkSize);
  const auto start = Clock::now();
  // Adding up the sealed sizes gives the results a use, so the sealing cannot be dropped as dead
  // work. With zero rounds it stays 0 and the rate is given as 0.
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    sink += aes_gcm_seal(key, chunk, chunk_aad(static_cast<std::uint64_t>(i), 128)).size();
  }
  const double elapsed = seconds_since(start);
  return sink > 0 ? megabytes(static_cast<std::uint64_t>(rounds) * kChunkSize) / elapsed : 0;
}

double time_bare_walk(const std::filesystem::path& top, std::uint64_t& seen) {
  const auto start = Clock::now();
  seen = bare_walk(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return ms_since(start);
}

std::optional<std::filesystem::path> private_work_folder(std::string_view label) {
  // Must be a writable string: mkdtemp replaces the X's in place, and the same string is then
  // returned as the real path. Removing the folder is left to the caller.
  std::string pattern =
      (std::filesystem::temp_directory_path() / fmt::format("vandu-{}-XXXXXX", label)).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "cannot make a folder like {}: {}\n", pattern, std::strerror(errno));
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

}  // namespace vandu::bench
