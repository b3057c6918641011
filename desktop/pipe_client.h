// One exchange with the service as a client: connect to the socket of a pipe name, make sure
// the listener runs as this user (a socket of another user is never talked to), write one
// request line, read one reply line of at most 16 MiB and close. Nothing is kept between
// exchanges, and there is no time limit: the service answers every request.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "desktop/pipe_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/environment.h"

namespace vandu {

inline constexpr std::size_t kMaxPipeReplyBytes = 16 * 1024 * 1024;

// On the socket of `pipe_name` in the runtime folder.
std::expected<Response, PipeError> send_request(
    std::string_view pipe_name, const Request& request,
    const platform::Environment& env = platform::process_environment());

// On the socket at `socket_path`, whose listener must run as `uid`.
std::expected<Response, PipeError> send_request_at(const std::filesystem::path& socket_path,
                                                   const Request& request, unsigned uid);

}  // namespace vandu
