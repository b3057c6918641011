// The server that the window signs in at: the address this build was made with, or the value
// of VANDU_SERVER when that is set and not empty (local trials against vandu-testserver). Either
// must pass the client's address check: https, or plain http on loopback.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace vandu::ui {

// The address, or why it cannot be used ("VANDU_SERVER: {reason}").
[[nodiscard]] std::expected<std::string, std::string> window_server_address(
    const platform::Environment& env, std::string_view build_default);

}  // namespace vandu::ui
