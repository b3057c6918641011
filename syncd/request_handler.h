// What the service does with each pipe request: the request carried out on the shared state
// and the runner, in the order of its effects, and the one reply with the system's texts. Runs
// on the connection's own thread; requests meet only in the shared state's locks, and none of
// them holds a lock while it waits for the network or the disk.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/request.h"
#include "desktop/response.h"
#include "syncd/service.h"

namespace vandu {

inline constexpr std::string_view kNothingSyncing = "nothing is syncing right now";

Response handle_request(Service& service, Request request);

// Turns starting at sign-in on or off and keeps the status's view of it; the error's text when
// the entry could not be changed. The `set_autostart` request and the tray's check item share it.
[[nodiscard]] std::expected<void, std::string> switch_autostart(Service& service, bool enabled);

}  // namespace vandu
