// Appending one line to a log file so that a line is never torn by another writer: the file is
// opened O_APPEND|O_NOFOLLOW|O_CLOEXEC (created 0600), the line goes out in one write() and
// the file is closed again, so that nothing stays open and nothing waits in a buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// Gives the text to append for a file of `size` bytes (empty: nothing is written).
using AppendChoice = std::function<std::string_view(std::uint64_t size)>;

// Opens `path` for appending, asks `choose` what to write for the file's size as it is then,
// and writes that with one write() call. A short write is not completed by a second one, so
// that lines of concurrent writers never interleave.
std::expected<void, OsError> append_line_by_size(const std::filesystem::path& path,
                                                 const AppendChoice& choose);

}  // namespace vandu::platform
