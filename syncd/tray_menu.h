// What the tray shows, worked out from the service's status and the time alone: the status line
// at the top of the menu, the tooltip, and which items are enabled or checked. The tray mirrors
// this onto its icon; nothing here touches the desktop, so every case is a plain table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/daemon_status.h"
#include "platform/desktop/status_notifier_item.h"

namespace vandu {

// The menu's entries by position, top to bottom.
enum TrayMenuPosition : std::size_t {
  kTrayStatusLine = 0,
  kTrayOpenWindow = 2,
  kTrayOpenFolder = 3,
  kTrayOpenWeb = 4,
  kTraySyncNow = 6,
  kTrayPause = 7,
  kTrayAutostart = 8,
  kTrayQuit = 10,
  kTrayMenuSize = 11,
};

inline constexpr std::string_view kTrayStarting = "Starting...";
inline constexpr std::string_view kTrayPauseText = "Pause syncing";
inline constexpr std::string_view kTrayResumeText = "Resume syncing";

struct TrayMenu {
  std::string status_line;
  std::string tooltip;  // "Vandu - {status line}"
  bool open_folder_enabled = false;
  bool sync_now_enabled = false;
  std::string pause_text;
  bool pause_enabled = false;
  bool autostart_checked = false;
  bool operator==(const TrayMenu&) const = default;
};

// How long ago a check was, `seconds` before now: "just now", "{} s ago", "{} min ago", "{} h ago"
// or "{} d ago" (whole units, cut down).
std::string check_age_text(std::uint64_t seconds);

// The first line of the menu for `status` at `now_unix` (seconds since 1970; a clock that reads
// before the last check, or before 1970, counts as no time passed).
std::string tray_status_line(const DaemonStatus& status, std::int64_t now_unix);

TrayMenu tray_menu(const DaemonStatus& status, std::int64_t now_unix);

// The menu before the first status: "Starting...", with only the items that need no status
// enabled.
TrayMenu starting_tray_menu();

// The eleven entries that show `menu`, separators included.
std::vector<platform::TrayMenuEntry> tray_menu_entries(const TrayMenu& menu);

}  // namespace vandu
