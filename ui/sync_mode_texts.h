// How the window names the three sync modes: the name in the mode list and on the status
// screen, the short line beside it in the open list, and the sentence under the list.
#pragma once

#include <array>
#include <string_view>

#include "core/progress/sync_mode.h"

namespace vandu::ui {

// The modes in the order the list shows them.
inline constexpr std::array<SyncMode, 3> kSyncModes = {SyncMode::Sync, SyncMode::DownloadOnly,
                                                       SyncMode::BackupOnly};

// "Two-way sync", "Download only", "Back up this folder".
std::string_view mode_name(SyncMode mode);
// The line beside the name in the open list.
std::string_view mode_line(SyncMode mode);
// The sentence under the list.
std::string_view mode_explanation(SyncMode mode);

}  // namespace vandu::ui
