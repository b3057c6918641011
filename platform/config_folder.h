// The user's configuration folder of the XDG base directories, where the desktop looks for
// autostart entries and the file manager keeps its bookmarks: $XDG_CONFIG_HOME when it is an
// absolute path, else .config in the home folder ($HOME, else the password database's).
#pragma once

#include <expected>
#include <filesystem>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace vandu::platform {

// Fails (ENOENT) only when no home folder is known either.
[[nodiscard]] std::expected<std::filesystem::path, OsError> user_config_folder(
    const Environment& env);

}  // namespace vandu::platform
