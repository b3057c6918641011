/*
 * Wraps the platform's Trash call so that a refusal names the path beside the reason; the original
 * error survives only as text, with 0 passed as the code.
 */
#include "syncd/recycle_bin.h"

#include <fmt/format.h>

#include "platform/desktop/trash.h"

namespace vandu {

[[nodiscard]] std::expected<void, platform::OsError> move_to_recycle_bin(
    const std::filesystem::path& path) {
  auto moved = platform::move_to_trash(path);
  if (!moved) {
    return std::unexpected(platform::OsError::refusal(
        0, fmt::format("the Trash refused {} ({})", path.string(), moved.error().text())));
  }
  return {};
}

}  // namespace vandu
