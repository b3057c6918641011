// The folder screen's warnings, notice and start button.
#include "ui/folder_screen_rules.h"

#include <algorithm>
#include <span>

#include "core/crypto/unicode.h"
#include "core/sync_engine/ignore_rules.h"

namespace vandu::ui {

std::optional<std::string_view> mode_change_warning(const DaemonStatus& status, SyncMode chosen) {
  const std::optional<SyncMode> service = status.mode ? status.mode : status.saved_mode;
  if (!service || *service == chosen) {
    return std::nullopt;
  }
  // This warning does not depend on which other mode the service was in, unlike the next one,
  // which is given only when leaving Sync. A change from DownloadOnly to BackupOnly, for example,
  // falls through to no warning.
  if (chosen == SyncMode::DownloadOnly) {
    return "Download only puts the web copy back over files you changed here that are not on the "
           "web yet. Your versions go to the Trash.";
  }
  if (chosen == SyncMode::BackupOnly && *service == SyncMode::Sync) {
    return "Upload only no longer brings changes or new files from the web to this computer.";
  }
  return std::nullopt;
}

std::string_view upload_new_only_hint(bool ticked) {
  return ticked ? "A file you delete on the web stays deleted there, unless you change it on this "
                  "computer."
                : "A file you delete on the web is uploaded again, so this folder is always fully "
                  "backed up.";
}

bool shows_newly_unticked_notice(const DaemonStatus& status,
                                 const std::set<std::string>& unticked) {
  if (!status.saved_path) {
    return false;
  }
  // The choice hangs on whether a sync is running, not on whether its list has entries: a running
  // sync with an empty list does not fall back to the saved one. The span views the list inside
  // `status` without copying it.
  const std::span<const std::string> left_out =
      status.syncing_path ? status.excluded : status.saved_excluded;
  // With "Photos" already left out, unticking "Photos/2020" shows no notice, but unticking "Music"
  // as well does. An empty `unticked` gives false.
  return std::any_of(unticked.begin(), unticked.end(),
                     [&](const std::string& path) { return !is_excluded(left_out, path); });
}

std::string_view start_button_text(bool busy, bool folder_saved) {
  if (busy) {
    return "Starting...";
  }
  return folder_saved ? "Save and sync" : "Start syncing";
}

bool can_start(bool busy, std::string_view local_folder) {
  return !busy && !trim_white_space_view(local_folder).empty();
}

}  // namespace vandu::ui
