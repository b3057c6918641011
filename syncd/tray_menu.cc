/*
 * Works out the tray's texts and enabled items from a status and a time, without keeping any
 * state. The status line is built first and the tooltip wraps it; the whole menu is then flattened
 * into a list of entries. Clicks come back as positions in that list, so its order is a contract
 * with the position constants in the header.
 */
#include "syncd/tray_menu.h"

#include <fmt/format.h>

namespace vandu {
namespace {

using platform::TrayMenuEntry;

std::string status_word(const DaemonStatus& status) {
  if (!status.sync_status) {
    return "not set up";
  }
  switch (*status.sync_status) {
    case SyncStatus::Idle:
      if (status.problems.empty()) {
        return "up to date";
      }
      if (status.problems.size() == 1) {
        return "up to date, 1 file can't sync";
      }
      return fmt::format("up to date, {} files can't sync", status.problems.size());
    case SyncStatus::Syncing:
      return "Syncing";
    case SyncStatus::Paused:
      return "needs attention";
    case SyncStatus::StorageFull:
      return "Storage full";
    case SyncStatus::OverLimit:
      return "Over storage limit";
    case SyncStatus::Error:
      return "Error";
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return "Error";
}

TrayMenuEntry item(std::string_view label, bool enabled) {
  return {TrayMenuEntry::Kind::Item, std::string(label), enabled, false};
}

TrayMenuEntry separator() {
  return {TrayMenuEntry::Kind::Separator, {}, true, false};
}

}  // namespace

// Division cuts down, so 119 seconds gives "1 min ago" and 86,399 gives "23 h ago"; the first ten
// seconds, 0 to 9, read "just now".
std::string check_age_text(std::uint64_t seconds) {
  if (seconds <= 9) {
    return "just now";
  }
  if (seconds < 60) {
    return fmt::format("{} s ago", seconds);
  }
  if (seconds < 3'600) {
    return fmt::format("{} min ago", seconds / 60);
  }
  if (seconds < 86'400) {
    return fmt::format("{} h ago", seconds / 3'600);
  }
  return fmt::format("{} d ago", seconds / 86'400);
}

std::string tray_status_line(const DaemonStatus& status, std::int64_t now_unix) {
  // The order sets what wins: being signed out hides a pause, and a pause hides the sync state and
  // the age of the last check.
  if (!status.logged_in_as) {
    return status.signed_out_reason ? "Signed out - open Vandu to sign in again" : "Not signed in";
  }
  const std::string& email = *status.logged_in_as;
  if (status.paused) {
    return fmt::format("{} - paused", email);
  }
  if (!status.last_check) {
    return fmt::format("{} - {}", email, status_word(status));
  }
  // A negative time is raised to 0 before the cast, which would otherwise make it a huge number.
  // The next line guards the unsigned subtraction likewise: now 1000 with a last check at 1005
  // gives 0, not a wrapped value.
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  const std::uint64_t seconds = now > *status.last_check ? now - *status.last_check : 0;
  return fmt::format("{} - {}, checked {}", email, status_word(status), check_age_text(seconds));
}

TrayMenu tray_menu(const DaemonStatus& status, std::int64_t now_unix) {
  TrayMenu menu;
  menu.status_line = tray_status_line(status, now_unix);
  menu.tooltip = fmt::format("Vandu - {}", menu.status_line);
  menu.open_folder_enabled = status.saved_path.has_value();
  // Needs a folder that is syncing now, whereas opening the folder needs just a saved path.
  menu.sync_now_enabled = !status.paused && status.syncing_path.has_value();
  menu.pause_text = std::string(status.paused ? kTrayResumeText : kTrayPauseText);
  menu.pause_enabled = status.logged_in_as.has_value() && status.saved_path.has_value();
  menu.autostart_checked = status.autostart;
  return menu;
}

TrayMenu starting_tray_menu() {
  TrayMenu menu;
  menu.status_line = std::string(kTrayStarting);
  menu.tooltip = "Vandu";
  menu.pause_text = std::string(kTrayPauseText);
  return menu;
}

// Adding, removing or moving an entry means changing TrayMenuPosition too, or clicks run the wrong
// action.
std::vector<TrayMenuEntry> tray_menu_entries(const TrayMenu& menu) {
  return {
      item(menu.status_line, false),
      separator(),
      item("Open Vandu", true),
      item("Open Vandu folder", menu.open_folder_enabled),
      item("Open Vandu on the web", true),
      separator(),
      item("Sync now", menu.sync_now_enabled),
      item(menu.pause_text, menu.pause_enabled),
      {TrayMenuEntry::Kind::Check, "Start Vandu when I sign in", true, menu.autostart_checked},
      separator(),
      item("Quit Vandu", true),
  };
}

}  // namespace vandu
