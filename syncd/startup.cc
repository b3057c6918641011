/*
 * Takes the service from its command line to a listening socket, with the outcome of each step
 * returned to the caller and no state shared between them. The hand-over and the opening of the
 * socket both wait by polling, and both take their time from the clock passed in. The hand-over
 * also reaches the older service only through the given exchange function.
 */
#include "syncd/startup.h"

#include <fmt/format.h>

#include "desktop/instance_id.h"
#include "desktop/pipe_name.h"
#include "platform/folders.h"
#include "syncd/pipe_server.h"

namespace vandu {

ServiceArguments read_service_arguments(const std::vector<std::string>& arguments) {
  ServiceArguments read;
  bool remove_data = false;
  for (const std::string& argument : arguments) {
    read.uninstall = read.uninstall || argument == "--uninstall";
    remove_data = remove_data || argument == "--remove-data";
  }
  // Decided after the loop, so the order of the arguments does not matter; "--remove-data" alone
  // leaves both flags false.
  read.remove_data = read.uninstall && remove_data;
  return read;
}

[[nodiscard]] std::expected<std::optional<platform::FileLock>, std::string> claim_service_instance(
    const platform::Environment& env) {
  auto folder = platform::runtime_folder(env);
  if (!folder) {
    return std::unexpected(folder.error().text());
  }
  const std::filesystem::path path = *folder / service_instance_lock_name(instance_id(env));
  auto lock = platform::FileLock::try_lock(path);
  if (!lock) {
    return std::unexpected(fmt::format("{}: {}", path.string(), lock.error().text()));
  }
  // An empty optional passes through as a success, so a caller has to tell three results apart: an
  // error, no lock, and the lock.
  return std::move(*lock);
}

bool hand_over_from_older_service(const PipeExchange& exchange, const platform::Clock& clock,
                                  const LogFunction& log) {
  auto first = exchange(kLegacyPipeName, StatusRequest{});
  if (!first) {
    // Other failures, such as nobody listening, are the ordinary case and pass silently.
    const PipeError::Kind kind = first.error().kind;
    if (kind == PipeError::Kind::ForeignPeer || kind == PipeError::Kind::NoAnswer) {
      log(fmt::format("skipped the legacy socket: {}", first.error().text()));
    }
    return true;
  }
  log("an older Vandu background service is running: asking it to quit");
  // The reply is ignored; the polling below decides whether the service has gone.
  static_cast<void>(exchange(kLegacyPipeName, ShutdownRequest{}));
  const platform::MonoTime deadline = clock.monotonic_now() + kOlderServiceDeadline;
  for (;;) {
    // Tested before the sleep, so a last poll can fall after the deadline: at 59.9 s the loop
    // still sleeps 500 ms, asks once more at about 60.4 s and only then gives up.
    if (clock.monotonic_now() >= deadline) {
      log("syncd not started: the older background service did not quit (quit it from its tray "
          "icon)");
      return false;
    }
    clock.sleep_for(kOlderServicePoll);
    auto still = exchange(kLegacyPipeName, StatusRequest{});
    // A service busy quitting may not answer in time: it is still there.
    if (!still && still.error().kind != PipeError::Kind::NoAnswer) {
      log("the older background service has quit");
      return true;
    }
  }
}

[[nodiscard]] std::expected<platform::UnixListener, std::string> open_service_pipe(
    const platform::Environment& env, std::string_view pipe_name, const platform::Clock& clock) {
  std::string last_error;
  for (int attempt = 0; attempt < kPipeAttempts; ++attempt) {
    auto listener = open_pipe_listener(env, pipe_name);
    if (listener) {
      return std::move(*listener);
    }
    // A bad name stays bad however long one waits, so it ends the attempts at once.
    if (listener.error().kind == PipeError::Kind::BadName) {
      return std::unexpected(fmt::format("bad pipe name: {}", listener.error().text()));
    }
    last_error = listener.error().text();
    // The pause follows the last failure too: 25 attempts of 200 ms make at least 5 seconds before
    // the error.
    clock.sleep_for(kPipeAttemptPause);
  }
  return std::unexpected(fmt::format("could not open the pipe {}: {}", pipe_name, last_error));
}

}  // namespace vandu
