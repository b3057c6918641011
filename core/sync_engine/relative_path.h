// Relative paths of the engine's maps, turned back into places beneath the synced folder. A
// path comes from remote names and local listings, so every segment is checked before use: an
// empty segment, "." or ".." could make it point somewhere other than where it says.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/sync_engine/sync_error.h"

namespace vandu {

// Refuses a relative path with an unsafe segment: State "refusing to sync {path}: the path
// segment {segment} could escape the sync folder".
[[nodiscard]] std::expected<void, SyncError> check_relative_path(std::string_view relative_path);

// The synced folder's path with the relative path's segments appended; State "refusing to sync
// {path}: the path segment {segment} could escape the sync folder" for an unsafe segment.
[[nodiscard]] std::expected<std::filesystem::path, SyncError> join_relative_path(
    const std::filesystem::path& folder, std::string_view relative_path);

}  // namespace vandu
