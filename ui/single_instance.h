// One window per user. The first window holds the lock "vandu-ui-{id}.instance.lock" in the
// runtime folder for as long as it runs, and listens on the socket "vandu-ui-{id}.sock" beside
// it (which has its own "<socket>.lock", as every listening socket does). A later start finds the
// lock held, sends "raise" on that socket, and ends; the first window then restores, shows and
// focuses itself. Only a process of the same user is heard, and neither end waits on the other
// for more than a few seconds.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/unix_socket.h"
#include "ui/service_client.h"

namespace vandu::ui {

inline constexpr std::string_view kRaiseMessage = "raise";

struct WindowInstancePaths {
  std::filesystem::path lock;
  std::filesystem::path raise_socket;
};

// The paths for this user's instance id; the runtime folder is created on the way.
[[nodiscard]] std::expected<WindowInstancePaths, std::string> window_instance_paths(
    const platform::Environment& env);

// The lock, held until it is dropped; none when another window holds it.
[[nodiscard]] std::expected<std::optional<platform::FileLock>, std::string> claim_window_instance(
    const WindowInstancePaths& paths);

// Sends "raise" to the window that listens at `socket`, which must run as user `uid`.
[[nodiscard]] std::expected<void, std::string> ask_window_to_raise(
    const std::filesystem::path& socket, unsigned uid);

class RaiseListener {
 public:
  // Listens at `socket` on a thread of its own; `on_raise` runs on that thread for every
  // "raise" that a process of user `uid` sends.
  [[nodiscard]] static std::expected<std::unique_ptr<RaiseListener>, std::string> start(
      const std::filesystem::path& socket, unsigned uid, std::function<void()> on_raise,
      WarnLine warn);

  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;
  // Stops listening, also in the middle of a connection, and waits for the thread.
  ~RaiseListener();

 private:
  RaiseListener(platform::UnixListener listener, unsigned uid, std::function<void()> on_raise,
                WarnLine warn)
      : listener_(std::move(listener)),
        uid_(uid),
        on_raise_(std::move(on_raise)),
        warn_(std::move(warn)) {}
  void run();
  void serve(platform::UnixStream& stream);

  platform::UnixListener listener_;
  const unsigned uid_;
  const std::function<void()> on_raise_;
  const WarnLine warn_;
  std::mutex mu_;
  bool stopping_ = false;                    // guarded by mu_
  platform::UnixStream* serving_ = nullptr;  // guarded by mu_
  std::thread thread_;
};

}  // namespace vandu::ui
