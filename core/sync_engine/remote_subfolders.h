// The sub-folders of a web folder for a folder picker: found by walking down from the root along
// a '/'-separated path of local (Windows-safe) folder names, read live through the API, and
// named as a sync pass would name them locally.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/api_error.h"
#include "core/session/session.h"

namespace vandu {

// The names of the sub-folders at `path` (empty or "/" for the root), sorted without regard to
// case (equal names keep their listing order); empty when the path names no web folder.
[[nodiscard]] std::expected<std::vector<std::string>, ApiError> list_remote_subfolders(
    const ApiSession& session, std::string_view path);

}  // namespace vandu
