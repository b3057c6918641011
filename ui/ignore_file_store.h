// `.vanduignore` on disk, at the top of the synced folder, through the folder's root handle: no
// link is followed anywhere on the way, and a `.vanduignore` that is itself a link is refused,
// never read or written through. A new text is written to `.vanduignore.tmp` (created afresh,
// O_EXCL|O_NOFOLLOW, after a leftover one is removed; the engine's built-in `.tmp` rule keeps it
// out of every pass), flushed to the disk and renamed over the old file, and the folder is
// flushed, so that a pass or a crash sees the old rules or the new ones and never an empty file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::ui {

inline constexpr std::string_view kIgnoreTempFileName = ".vanduignore.tmp";

// The file's whole text.
[[nodiscard]] std::expected<std::string, platform::OsError> read_ignore_file(
    const std::filesystem::path& folder);

// Replaces the file with `text` (keeping the old file's permissions when there was one).
[[nodiscard]] std::expected<void, platform::OsError> write_ignore_file(
    const std::filesystem::path& folder, std::string_view text);

// Removes the file; one that is not there is no error.
[[nodiscard]] std::expected<void, platform::OsError> remove_ignore_file(
    const std::filesystem::path& folder);

}  // namespace vandu::ui
