// One vandu-syncd in a world of its own (HOME, the XDG folders, the runtime folder and a pipe
// name in a fresh folder, no session bus, so no tray), for the benchmarks that measure the
// service program: started, asked through its socket, its memory read from /proc, its log's
// upload counts added up, and shut down.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/pipe_client.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace vandu::bench {

// One service's world and the service itself, started in it.
class ServiceRun {
 public:
  // `binary` is the service program; `pipe` its pipe name.
  ServiceRun(std::filesystem::path binary, const std::filesystem::path& base,
             std::string pipe = "vandu-bench-service")
      : binary_(std::move(binary)), base_(base), pipe_(std::move(pipe)) {
    std::filesystem::create_directories(base / "home");
    std::filesystem::create_directories(base / "run");
    std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
    vars_ = {{"HOME", (base / "home").string()},
             {"XDG_DATA_HOME", (base / "home/.local/share").string()},
             {"XDG_CONFIG_HOME", (base / "home/.config").string()},
             {"XDG_RUNTIME_DIR", (base / "run").string()},
             {"TMPDIR", (base / "run").string()},
             {"VANDU_PIPE", pipe_}};
    for (const auto& [name, value] : vars_) {
      env_.set(name, value);
    }
    env_.unset("LOCALAPPDATA").unset("USERPROFILE");
  }

  bool start() {
    std::vector<std::string> args{"-i", "PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : vars_) {
      args.push_back(name + "=" + value);
    }
    args.push_back(binary_.string());
    auto child = platform::spawn_child("/usr/bin/env", args);
    if (!child) {
      fmt::print(stderr, "cannot start vandu-syncd: {}\n", child.error().text());
      return false;
    }
    child_.emplace(std::move(*child));
    return true;
  }

  std::optional<Response> ask(const Request& request) const {
    auto reply = send_request(pipe_, request, env_);
    if (!reply) {
      return std::nullopt;
    }
    return std::move(*reply);
  }
  std::optional<DaemonStatus> status() const {
    auto reply = ask(StatusRequest{});
    if (!reply || !std::holds_alternative<DaemonStatus>(*reply)) {
      return std::nullopt;
    }
    return std::get<DaemonStatus>(*reply);
  }

  // VmRSS and VmHWM of the service, in bytes.
  std::pair<std::uint64_t, std::uint64_t> memory() const {
    std::ifstream in(fmt::format("/proc/{}/status", child_->pid()));
    std::string line;
    std::uint64_t rss = 0;
    std::uint64_t peak = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("VmRSS:")) {
        rss = std::stoull(line.substr(6)) * 1024;
      } else if (line.starts_with("VmHWM:")) {
        peak = std::stoull(line.substr(6)) * 1024;
      }
    }
    return {rss, peak};
  }

  // The sum of the "{} uploaded" counts of the passes that the service's log records.
  std::uint64_t uploaded_in_log() const {
    std::uint64_t uploaded = 0;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(base_ / "home/.local/share/Vandu", ignored)) {
      if (entry.path().extension() != ".log") {
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.find("] sync pass finished in ") == std::string::npos) {
          continue;
        }
        const std::size_t at = line.find(" uploaded, ");
        const std::size_t colon = line.rfind(": ", at);
        if (at != std::string::npos && colon != std::string::npos) {
          uploaded += std::stoull(line.substr(colon + 2, at - colon - 2));
        }
      }
    }
    return uploaded;
  }

  void stop() {
    if (child_) {
      static_cast<void>(ask(ShutdownRequest{}));
      static_cast<void>(child_->wait());
      child_.reset();
    }
  }
  ~ServiceRun() { stop(); }

  const std::filesystem::path& base() const { return base_; }

 private:
  std::filesystem::path binary_;
  std::filesystem::path base_;
  std::string pipe_;
  std::map<std::string, std::string> vars_;
  platform::FakeEnvironment env_;
  std::optional<platform::Child> child_;
};

// Asks the service for its status every `poll` until `done` holds for it, at most `limit`.
template <typename Done>
bool wait_for(const ServiceRun& run, Done done, std::chrono::seconds limit,
              std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = run.status(); status && done(*status)) {
      return true;
    }
    std::this_thread::sleep_for(poll);
  }
  return false;
}

}  // namespace vandu::bench
