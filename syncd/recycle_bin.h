// The service's Trash function, which the runner hands the sync engine: a local item that a pass
// removes goes to the Trash, and when the Trash refuses it the item stays where it is and the
// refusal is the item's error.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace vandu {

// Moves the item to the Trash; the error reads "the Trash refused {path} ({reason})".
[[nodiscard]] std::expected<void, platform::OsError> move_to_recycle_bin(
    const std::filesystem::path& path);

}  // namespace vandu
