// Paths as the system takes them: C strings, which end at the first NUL character. A path that
// holds one would reach another entry than the one it names (whatever the text before the NUL
// names), so it is refused (EINVAL) instead of being cut there.
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

inline bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The path as a C string for a system call; EINVAL when it holds a NUL character.
[[nodiscard]] inline std::expected<const char*, OsError> system_path(
    const std::filesystem::path& path) {
  if (holds_nul(path.native())) {
    return std::unexpected(OsError::refusal(EINVAL, "the path holds a NUL character"));
  }
  return path.c_str();
}

}  // namespace vandu::platform
