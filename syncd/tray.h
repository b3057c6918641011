// The tray: the service's icon with its menu, where the desktop has a tray. It runs on the
// calling thread inside GLib's main loop, which wakes at least every half second; every wake-up
// and every click takes the service's status, mirrors it onto the menu and the tooltip (only
// what changed is set) and ends the service when a `shutdown` request asked for it. A left
// click on the icon and "Open Vandu" start the window program.
//
// Without a session bus, or with nothing on it that shows tray icons, "no tray available: {}"
// is logged once and the loop runs on without an icon (the service is then driven through its
// socket); the icon appears as soon as a panel starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "syncd/log_function.h"
#include "syncd/tray_actions.h"

namespace vandu {

inline constexpr std::string_view kWindowProgramName = "vandu-ui";

struct TrayOptions {
  // The window program; none: vandu-ui beside the running program.
  std::optional<std::filesystem::path> window_program;
  std::chrono::milliseconds tick_interval{500};
  const platform::Clock* clock = &platform::real_clock();  // the status line's "checked" age
};

// Runs the tray until the service quits: through the menu's "Quit Vandu", or at the first
// wake-up after quit_requested() turned true. Returns only if actions.quit() returns.
void run_tray(TrayActions& actions, const LogFunction& log, const TrayOptions& options = {});

}  // namespace vandu
