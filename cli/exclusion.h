// The folder that an `--exclude` value names, as the pass compares it: a '/'-separated path
// relative to the root of the web folders. What tab completion and habit add around a folder's
// name ("Photos/", "/Work/Old") is trimmed, so that it still names the folder; a value that
// names no folder at all is refused rather than silently excluding nothing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vandu::cli {

// `text` without its leading and trailing '/'. Fails with the reason when nothing is left, or
// when a part of it is empty, "." or "..".
[[nodiscard]] std::expected<std::string, std::string> exclusion_path(std::string_view text);

}  // namespace vandu::cli
