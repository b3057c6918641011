// The window's single-instance lock and the socket on which it is asked to come forward.
#include "ui/single_instance.h"

#include <fmt/format.h>

#include "desktop/instance_id.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/thread.h"

namespace vandu::ui {

namespace {

// A raise line is one word; anything longer is not one.
constexpr std::size_t kLongestRaiseLine = 64;
// A failed accept (out of descriptors, say) waits before the next.
constexpr std::chrono::milliseconds kAcceptPause{100};
// How long either end waits for the other: the listener serves one connection at a time, so a
// client that connects and never writes must not keep the next start from being heard, and a
// first window that does not accept must not hold up the second's start.
constexpr std::chrono::seconds kRaiseExchangeTime{2};

platform::MonoTime raise_deadline() {
  return platform::real_clock().monotonic_now() + kRaiseExchangeTime;
}

}  // namespace

[[nodiscard]] std::expected<WindowInstancePaths, std::string> window_instance_paths(
    const platform::Environment& env) {
  const std::string id = instance_id(env);
  auto folder = platform::runtime_folder(env);
  if (!folder) {
    return std::unexpected(folder.error().text());
  }
  auto socket = pipe_path(env, window_raise_socket_name(id));
  if (!socket) {
    return std::unexpected(socket.error().text());
  }
  return WindowInstancePaths{*folder / window_instance_lock_name(id), std::move(*socket)};
}

[[nodiscard]] std::expected<std::optional<platform::FileLock>, std::string> claim_window_instance(
    const WindowInstancePaths& paths) {
  auto lock = platform::FileLock::try_lock(paths.lock);
  if (!lock) {
    return std::unexpected(fmt::format("{}: {}", paths.lock.string(), lock.error().text()));
  }
  return std::move(*lock);
}

[[nodiscard]] std::expected<void, std::string> ask_window_to_raise(
    const std::filesystem::path& socket, unsigned uid) {
  auto stream = platform::UnixStream::connect(socket, raise_deadline());
  if (!stream) {
    return std::unexpected(fmt::format("{}: {}", socket.string(), stream.error().text()));
  }
  auto peer = stream->peer_uid();
  if (!peer) {
    return std::unexpected(fmt::format("{}: {}", socket.string(), peer.error().text()));
  }
  if (*peer != uid) {
    return std::unexpected(
        fmt::format("the socket {} is served by another user (uid {})", socket.string(), *peer));
  }
  if (auto written = write_line(*stream, kRaiseMessage); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

[[nodiscard]] std::expected<std::unique_ptr<RaiseListener>, std::string> RaiseListener::start(
    const std::filesystem::path& socket, unsigned uid, std::function<void()> on_raise,
    WarnLine warn) {
  auto listener = platform::UnixListener::listen(socket, pipe_lock_path(socket));
  if (!listener) {
    return std::unexpected(fmt::format("{}: {}", socket.string(), listener.error().text()));
  }
  std::unique_ptr<RaiseListener> raise(
      new RaiseListener(std::move(*listener), uid, std::move(on_raise), std::move(warn)));
  raise->thread_ = platform::spawn_thread(
      "raise listener", [r = raise.get()] { r->run(); }, raise->warn_);
  return raise;
}

RaiseListener::~RaiseListener() {
  {
    // run() takes the same mutex before it publishes a stream. A connection is therefore either in
    // serving_ and shut down here, or it finds stopping_ set and is dropped. The lock must be
    // released before the join, because run() needs it to finish.
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (serving_ != nullptr) {
      serving_->shut_down();
    }
  }
  listener_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void RaiseListener::run() {
  for (;;) {
    auto next = listener_.accept();
    if (!next) {
      platform::real_clock().sleep_for(kAcceptPause);
      continue;
    }
    if (!*next) {
      return;  // stopped
    }
    platform::UnixStream stream = std::move(**next);
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        return;
      }
      // This points at a local of the loop, so it is cleared under the lock below before the
      // stream is destroyed.
      serving_ = &stream;
    }
    serve(stream);
    std::lock_guard lock(mu_);
    serving_ = nullptr;
  }
}

void RaiseListener::serve(platform::UnixStream& stream) {
  auto peer = stream.peer_uid();
  if (!peer || *peer != uid_) {
    return;
  }
  stream.set_deadline(raise_deadline());
  LineReader reader(stream, kLongestRaiseLine);
  std::string line;
  auto read = reader.read_line(line);
  if (read && without_trailing_white_space(line) == kRaiseMessage) {
    on_raise_();
  }
}

}  // namespace vandu::ui
