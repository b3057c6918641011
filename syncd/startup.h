// The steps of the service's start before its threads run: the command line, the one service
// per user, the hand-over from an older service that listened on the legacy socket name, and
// the socket itself, made in patient attempts since a service that is just quitting may still
// hold it. Every way of not starting is one line of the log beginning "syncd not started: ".
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/pipe_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/unix_socket.h"
#include "syncd/log_function.h"

namespace vandu {

inline constexpr int kPipeAttempts = 25;
inline constexpr std::chrono::milliseconds kPipeAttemptPause{200};
inline constexpr std::chrono::seconds kOlderServiceDeadline{60};
inline constexpr std::chrono::milliseconds kOlderServicePoll{500};

struct ServiceArguments {
  bool uninstall = false;
  bool remove_data = false;  // only together with uninstall
};

// "--uninstall" anywhere (the program's name included) cleans up; "--remove-data" counts only
// beside it. Every other argument is ignored.
ServiceArguments read_service_arguments(const std::vector<std::string>& arguments);

// The single-instance lock of the service in the runtime folder: none while another service of
// this user holds it. An error (no runtime folder, say) means starting without the lock.
[[nodiscard]] std::expected<std::optional<platform::FileLock>, std::string> claim_service_instance(
    const platform::Environment& env);

// One exchange on a pipe name.
using PipeExchange =
    std::function<std::expected<Response, PipeError>(std::string_view name, const Request&)>;

// Asks a service that answers on the legacy name to quit and waits for it, polling every
// 500 ms for at most 60 seconds (each exchange bounded by its own time limit, so that a listener
// that accepts and never answers cannot hold the start). False when it did not quit in time
// (after its log line); true when none answers or it has quit. A legacy socket served by
// another user, or one whose listener does not answer in time, is no older service: it is
// skipped with a log line. Once asked to quit, a service that does not answer in time is still
// there and waited for.
bool hand_over_from_older_service(const PipeExchange& exchange, const platform::Clock& clock,
                                  const LogFunction& log);

// The service's socket as the first instance, in up to 25 attempts 200 ms apart; the text after
// "syncd not started: " when every attempt failed or the name cannot name a socket.
[[nodiscard]] std::expected<platform::UnixListener, std::string> open_service_pipe(
    const platform::Environment& env, std::string_view pipe_name, const platform::Clock& clock);

}  // namespace vandu
