/*
 * Splits a path at each '/' twice over: once to refuse it if a segment is empty, "." or "..", then
 * to append the segments to a folder.
 */
#include "core/sync_engine/relative_path.h"

#include <fmt/format.h>

#include "platform/try.h"

namespace vandu {

[[nodiscard]] std::expected<void, SyncError> check_relative_path(std::string_view relative_path) {
  std::string_view rest = relative_path;
  while (true) {
    const std::size_t slash = rest.find('/');
    // For the last segment `slash` is npos, so substr takes all that is left.
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(SyncError::state(
          fmt::format("refusing to sync {}: the path segment {} could escape the sync folder",
                      relative_path, segment)));
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    // A trailing slash leaves an empty rest, refused on the next turn: "a/" gives "a", then "".
    rest.remove_prefix(slash + 1);
  }
}

[[nodiscard]] std::expected<std::filesystem::path, SyncError> join_relative_path(
    const std::filesystem::path& folder, std::string_view relative_path) {
  VANDU_TRY_VOID(check_relative_path(relative_path));
  std::filesystem::path joined = folder;
  std::string_view rest = relative_path;
  while (true) {
    const std::size_t slash = rest.find('/');
    joined /= std::filesystem::path(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      return joined;
    }
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace vandu
