// What the folder screen shows beside the form, worked out from the service's last status and
// the choices being edited: the warning about a change of mode, the notice about folders newly
// left out, and the start button's text and state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/progress/sync_mode.h"
#include "desktop/daemon_status.h"

namespace vandu::ui {

// The warning under the mode list when the chosen mode differs from the service's (the running
// sync's mode, else the saved one); none when no mode is known or the change needs no warning.
std::optional<std::string_view> mode_change_warning(const DaemonStatus& status, SyncMode chosen);

// The sentence under "Upload new and changed files only".
std::string_view upload_new_only_hint(bool ticked);

// Whether to tell that the local copies of newly unticked folders go: once a folder is saved,
// when a folder in `unticked` is not left out already by the service (the running sync's list,
// else the saved one), neither itself nor by a folder above it.
bool shows_newly_unticked_notice(const DaemonStatus& status, const std::set<std::string>& unticked);

// "Starting..." while busy, else "Save and sync" once a folder is saved, else "Start syncing".
std::string_view start_button_text(bool busy, bool folder_saved);

// The start button is enabled while nothing is busy and the folder field holds more than blanks.
bool can_start(bool busy, std::string_view local_folder);

}  // namespace vandu::ui
