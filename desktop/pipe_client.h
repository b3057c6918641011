// One exchange with the service as a client: connect to the socket of a pipe name, make sure
// the listener runs as this user (a socket of another user is never talked to), write one
// request line, read one reply line of at most 16 MiB and close. Nothing is kept between
// exchanges.
//
// Every exchange has a time limit, counted from before the connection to the last byte of the
// reply, so that a listener that accepts and never answers (or a service that hangs) holds its
// caller for seconds, not for good; running out of it is the NoAnswer error "the Vandu
// background service did not answer". The limit fits what the service does with the request:
// - 10 seconds for what it answers from memory or after a small write of its settings: status,
//   pause, resume, sync_now, resolve_guard, accept_deletions, set_autostart, unmount, shutdown;
// - 30 seconds for check_folder and mount, which look at the folder (counting the files there
//   stops after 2 seconds, and the drive is asked about) and may stop a runner first;
// - 3 minutes for logout and list_folders, which wait on one request to the server each (a
//   sign-out also gives the runner up to 5 seconds to stop);
// - 5 minutes for login, which waits on the sign-in's requests to the server, their retries
//   included, and then on the account's details.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/pipe_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/environment.h"

namespace vandu {

inline constexpr std::size_t kMaxPipeReplyBytes = 16 * 1024 * 1024;

inline constexpr std::chrono::seconds kQuickExchangeTime{10};
inline constexpr std::chrono::seconds kFolderExchangeTime{30};
inline constexpr std::chrono::minutes kServerExchangeTime{3};
inline constexpr std::chrono::minutes kLoginExchangeTime{5};

// The time limit of one exchange of `request` (see above).
std::chrono::milliseconds exchange_time_limit(const Request& request);

// On the socket of `pipe_name` in the runtime folder, within `time_limit` (by default the
// request's own).
[[nodiscard]] std::expected<Response, PipeError> send_request(
    std::string_view pipe_name, const Request& request,
    const platform::Environment& env = platform::process_environment(),
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// On the socket at `socket_path`, whose listener must run as `uid`.
[[nodiscard]] std::expected<Response, PipeError> send_request_at(
    const std::filesystem::path& socket_path, const Request& request, unsigned uid,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace vandu
