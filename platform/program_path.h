// Where the running program lies, so that it can name itself to the desktop (the autostart
// entry) and start the programs that are installed beside it by their absolute paths.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// The absolute path of the running program (/proc/self/exe).
[[nodiscard]] std::expected<std::filesystem::path, OsError> current_program_path();

// The program called `name` in the running program's folder.
[[nodiscard]] std::expected<std::filesystem::path, OsError> sibling_program_path(
    std::string_view name);

}  // namespace vandu::platform
