// How a folder syncs, and the status word that the service reports for it. Both travel as
// their fixed names in settings and pipe replies.
#pragma once

#include <optional>
#include <string_view>

namespace vandu {

enum class SyncMode {
  Sync,          // both ways
  DownloadOnly,  // remote changes come down; nothing goes up
  BackupOnly,    // local changes go up; nothing comes down
};

// "sync", "download_only", "backup_only".
std::string_view sync_mode_name(SyncMode mode);
std::optional<SyncMode> sync_mode_from_name(std::string_view name);

enum class SyncStatus { Idle, Syncing, Paused, StorageFull, OverLimit, Error };

// "idle", "syncing", "paused", "storage_full", "over_limit", "error".
std::string_view sync_status_name(SyncStatus status);
std::optional<SyncStatus> sync_status_from_name(std::string_view name);

}  // namespace vandu
