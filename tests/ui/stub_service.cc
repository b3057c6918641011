// A stand-in for the background service in the window's tests, built as "vandu-syncd" beside the
// test binaries: it listens on the service's socket of its environment (VANDU_PIPE and the
// runtime folder) and answers `status` with a signed-out service of version 0.1.1, or one signed
// in as VANDU_STUB_ACCOUNT when that is set; `shutdown` ends it, and every other request is
// answered with an error, except for the remote folders and the saved folder of the folder
// screens (stub_folders.h). When VANDU_STUB_LOG names a file, the name of every request is
// appended to it, one per line. A second copy finds the socket taken and ends at once; a copy
// that hears nothing for two minutes ends by itself, so that a failed test leaves nothing behind.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/unix_socket.h"
#include "tests/ui/stub_folders.h"

namespace {

constexpr auto kIdleLimit = std::chrono::minutes(2);

class IdleWatch {
 public:
  explicit IdleWatch(vandu::platform::UnixListener& listener)
      : thread_([this, &listener] {
          std::unique_lock lock(mu_);
          while (!done_) {
            const int seen = heard_;
            if (!cv_.wait_for(lock, kIdleLimit, [&] { return done_ || heard_ != seen; })) {
              listener.stop();
              return;
            }
          }
        }) {}
  ~IdleWatch() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void heard() {
    {
      std::lock_guard lock(mu_);
      ++heard_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int heard_ = 0;
  bool done_ = false;
  std::thread thread_;
};

vandu::Response answer(const vandu::Request& request, const std::optional<std::string>& account) {
  const vandu::platform::Environment& env = vandu::platform::process_environment();
  if (auto folders = vandu::ui::testing::answer_folder_request(request, env)) {
    return std::move(*folders);
  }
  if (std::holds_alternative<vandu::StatusRequest>(request)) {
    vandu::DaemonStatus status;
    status.logged_in_as = account;
    status.daemon_version = "0.1.1";
    vandu::ui::testing::add_saved_folder(status, env);
    return status;
  }
  if (std::holds_alternative<vandu::ShutdownRequest>(request)) {
    return vandu::OkResponse{};
  }
  return vandu::ErrorResponse{"the test service does not do this"};
}

}  // namespace

int main() {
  using namespace vandu;
  const platform::Environment& env = platform::process_environment();
  auto path = pipe_path(env, service_pipe_name(env));
  if (!path) {
    return 1;
  }
  auto listener = platform::UnixListener::listen(*path, pipe_lock_path(*path));
  if (!listener) {
    return 0;  // another copy answers
  }
  const auto account = env_non_empty(env, "VANDU_STUB_ACCOUNT");
  const auto log = env_non_empty(env, "VANDU_STUB_LOG");
  IdleWatch idle(*listener);
  for (;;) {
    auto next = listener->accept();
    if (!next) {
      continue;
    }
    if (!*next) {
      return 0;
    }
    idle.heard();
    platform::UnixStream& stream = **next;
    std::string line;
    if (auto read = LineReader(stream).read_line(line); !read || *read == 0) {
      continue;
    }
    const auto request = read_request(without_trailing_white_space(line));
    if (!request) {
      write_line(stream, response_text(ErrorResponse{std::string(kRequestNotUnderstood)}));
      continue;
    }
    if (log) {
      std::ofstream(*log, std::ios::app) << request_name(*request) << "\n";
    }
    write_line(stream, response_text(answer(*request, account)));
    if (std::holds_alternative<ShutdownRequest>(*request)) {
      return 0;
    }
  }
}
