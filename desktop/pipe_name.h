// The name of the service's socket and where it lies. The name is the value of VANDU_PIPE when
// that is set, well-formed UTF-8 and not empty, else "vandu-syncd-" followed by the instance id;
// an older service listened on the legacy name "vandu-syncd". The socket of a name lies in the
// runtime folder, with its first-instance lock "<name>.lock" beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/pipe_error.h"
#include "platform/environment.h"

namespace vandu {

inline constexpr std::string_view kLegacyPipeName = "vandu-syncd";

// The variable's raw value when it is set and not empty.
std::optional<std::string> env_non_empty(const platform::Environment& env, std::string_view name);

// VANDU_PIPE when it is set, well-formed UTF-8 and not empty, used unchanged.
std::optional<std::string> pipe_name_override(
    const platform::Environment& env = platform::process_environment());

// The override, else "vandu-syncd-{instance id}". Worked out afresh at every call.
std::string service_pipe_name(const platform::Environment& env = platform::process_environment());

// The socket path of a pipe name in the runtime folder (created and checked on the way). A name
// that is not one bare path component ('/', ".", "..", a NUL or nothing at all), or that makes a
// path longer than a socket address holds, is refused as "invalid named pipe path: {}".
[[nodiscard]] std::expected<std::filesystem::path, PipeError> pipe_path(
    const platform::Environment& env, std::string_view name);

// "<socket path>.lock": the lock that only the listening service holds.
std::filesystem::path pipe_lock_path(const std::filesystem::path& socket_path);

}  // namespace vandu
