// A stand-in for the background service in the window's tests and screenshot scripts, built as
// "vandu-syncd" beside the test binaries: it listens on the service's socket of its environment
// (VANDU_PIPE and the runtime folder) and answers what its environment scripts:
//
// - `status`: the reply in the file VANDU_STUB_STATUS (one JSON object, read afresh for every
//   request, so that a test may change it meanwhile); without that variable a signed-out service
//   of version 0.1.1, or one signed in as VANDU_STUB_ACCOUNT when that is set;
// - any request: the lines of the file VANDU_STUB_ANSWERS, read at start, each a request's name,
//   a blank and the JSON reply ("login {"result":"totp_required"}"); a request takes the next
//   line of its name, and the last one again once they are used up. Without a line `shutdown`
//   is answered "ok", the remote folders and the saved folder of the folder screens as
//   stub_folders.h says, and every other request with an error.
//
// `shutdown` ends it. When VANDU_STUB_LOG names a file, every request is appended to it as its
// name, a blank and its JSON text with the password and the code hidden, one per line. A second
// copy finds the socket taken and ends at once; a copy that hears nothing for two minutes ends
// by itself, so that a failed test leaves nothing behind.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scripted replies of each request name, in order.
class Answers {
 public:
  // Malformed lines end the program with a line on standard error.
  static std::optional<Answers> read(const std::optional<std::string>& path) {
    Answers answers;
    if (!path) {
      return answers;
    }
    const auto text = file_text(*path);
    if (!text) {
      std::fprintf(stderr, "stub service: cannot read %s\n", path->c_str());
      return std::nullopt;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.front() == '#') {
        continue;
      }
      const std::size_t blank = line.find(' ');
      auto reply = blank == std::string::npos
                       ? std::expected<vandu::Response, std::string>(std::unexpected("no reply"))
                       : vandu::read_response(line.substr(blank + 1));
      if (!reply) {
        std::fprintf(stderr, "stub service: %s: %s\n", line.c_str(), reply.error().c_str());
        return std::nullopt;
      }
      answers.replies_[line.substr(0, blank)].push_back(std::move(*reply));
    }
    return answers;
  }

  std::optional<vandu::Response> next(std::string_view name) {
    const auto found = replies_.find(std::string(name));
    if (found == replies_.end()) {
      return std::nullopt;
    }
    std::size_t& used = used_[found->first];
    const std::size_t index = std::min(used, found->second.size() - 1);
    ++used;
    return found->second[index];
  }

 private:
  std::map<std::string, std::vector<vandu::Response>> replies_;
  std::map<std::string, std::size_t> used_;
};

vandu::Response scripted_status(const std::string& path) {
  const auto text = file_text(path);
  if (!text) {
    return vandu::ErrorResponse{"the test service cannot read " + path};
  }
  auto reply = vandu::read_response(vandu::without_trailing_white_space(*text));
  if (!reply) {
    std::fprintf(stderr, "stub service: %s: %s\n", path.c_str(), reply.error().c_str());
    return vandu::ErrorResponse{"the test service cannot read " + path};
  }
  return std::move(*reply);
}

vandu::Response answer(const vandu::Request& request, const vandu::platform::Environment& env,
                       Answers& answers) {
  if (auto scripted = answers.next(vandu::request_name(request))) {
    return std::move(*scripted);
  }
  if (auto folders = vandu::ui::testing::answer_folder_request(request, env)) {
    return std::move(*folders);
  }
  if (std::holds_alternative<vandu::StatusRequest>(request)) {
    if (const auto file = vandu::env_non_empty(env, "VANDU_STUB_STATUS")) {
      return scripted_status(*file);
    }
    vandu::DaemonStatus status;
    status.logged_in_as = vandu::env_non_empty(env, "VANDU_STUB_ACCOUNT");
    status.daemon_version = "0.1.1";
    vandu::ui::testing::add_saved_folder(status, env);
    return status;
  }
  if (std::holds_alternative<vandu::ShutdownRequest>(request)) {
    return vandu::OkResponse{};
  }
  return vandu::ErrorResponse{"the test service does not do this"};
}

// The request as the log keeps it: its secrets hidden.
std::string logged(vandu::Request request) {
  if (auto* login = std::get_if<vandu::LoginRequest>(&request)) {
    login->password = "(hidden)";
    if (login->code) {
      login->code = "(hidden)";
    }
  }
  return std::string(vandu::request_name(request)) + " " + vandu::request_text(request);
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
  auto answers = Answers::read(env_non_empty(env, "VANDU_STUB_ANSWERS"));
  if (!answers) {
    return 1;
  }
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
      (void)write_line(stream, response_text(ErrorResponse{std::string(kRequestNotUnderstood)}));
      continue;
    }
    if (log) {
      std::ofstream(*log, std::ios::app) << logged(*request) << "\n";
    }
    // A window that hung up has no use for the answer.
    (void)write_line(stream, response_text(answer(*request, env, *answers)));
    if (std::holds_alternative<ShutdownRequest>(*request)) {
      return 0;
    }
  }
}
