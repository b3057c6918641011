// The freedesktop Trash, through GIO: an item is moved into the Trash of its own file system
// (the home Trash when it lies on the home folder's file system, else the drive's own), with the
// record that lets the file manager put it back. A link goes to the Trash itself, never what it
// points to. An item the Trash refuses (on a system mount such as a tmpfs, or where no Trash can
// be made) stays where it is; nothing is ever deleted in its place.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace vandu::platform {

// Moves the file, folder or link at `path` to the Trash. The error carries GIO's reason.
[[nodiscard]] std::expected<void, OsError> move_to_trash(const std::filesystem::path& path);

}  // namespace vandu::platform
