// file:// addresses of local paths, as the desktop writes them: every byte that may not stand
// in a URI as it is (a space, a line break, anything not ASCII) is percent-encoded, so that an
// address is one line of plain ASCII whatever the path holds.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// The file:// URI of an absolute path (EINVAL for a relative one).
[[nodiscard]] std::expected<std::string, OsError> file_uri_from_path(
    const std::filesystem::path& path);

// The local path that a file:// URI names; none for other schemes, other hosts and malformed
// URIs.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

}  // namespace vandu::platform
