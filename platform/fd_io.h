// Reads and writes on an open descriptor that repeat interrupted and short transfers, shared by
// the platform's file types.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/os_error.h"

namespace vandu::platform {

// Writes every byte.
[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Fills `buffer` from `offset`; fewer bytes only when the file ends first.
[[nodiscard]] std::expected<std::size_t, OsError> pread_fully(int fd, std::uint64_t offset,
                                                              std::span<std::uint8_t> buffer);

// Appends everything from the descriptor's position to its end.
[[nodiscard]] std::expected<void, OsError> read_to_end(int fd, std::string& out);

// The same, but stops once `out` holds more than `limit` bytes: true when the end came first.
[[nodiscard]] std::expected<bool, OsError> read_to_end_within(int fd, std::string& out,
                                                              std::size_t limit);

}  // namespace vandu::platform
