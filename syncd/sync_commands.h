// The two sync commands that the pipe and the tray share: "Sync now" and pausing or resuming.
// Both act on the saved settings and the running runner's flags, so that the window and the
// tray always agree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "syncd/daemon_state.h"

namespace vandu {

inline constexpr std::string_view kSyncPausedRefusal = "Syncing is paused. Resume it first.";
inline constexpr std::string_view kNothingSyncingRefusal = "Nothing is syncing right now.";

// Asks the runner for a full pass at once; the refusal's text while paused or without a runner.
[[nodiscard]] std::expected<void, std::string> sync_now(DaemonState& state);

// Saves `paused` and hands it to the runner; resuming also asks for a pass at once, and without
// a runner starts the saved folder when it may run.
void set_paused(DaemonState& state, bool paused);

}  // namespace vandu
