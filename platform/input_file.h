// A local file opened for reading, as an upload reads it: its size and modification time, and
// reads at an offset that repeat interrupted and short reads until the buffer is full or the
// file ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/os_error.h"

namespace vandu::platform {

struct FileMetadata {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;  // milliseconds since 1970 UTC, floored; negative before 1970
  bool is_regular = false;
};

class InputFile {
 public:
  [[nodiscard]] static std::expected<InputFile, OsError> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  [[nodiscard]] std::expected<FileMetadata, OsError> metadata() const;

  // Fills `buffer` from `offset`; fewer bytes only when the file ends first.
  [[nodiscard]] std::expected<std::size_t, OsError> read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> buffer) const;

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vandu::platform
