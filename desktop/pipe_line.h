// The framing of one message on a socket stream: the compact JSON text of one record followed
// by "\n". A reader goes through a buffer of 8 KiB and takes a line up to and including the first
// "\n", or everything up to the end of the stream when no "\n" comes; it must not rely on the
// text and the "\n" arriving together.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "desktop/pipe_error.h"
#include "platform/unix_socket.h"

namespace vandu {

inline constexpr std::size_t kPipeBufferBytes = 8192;

class LineReader {
 public:
  // A line of more than `max_line` bytes is refused (the service reads without a limit; a
  // client caps the reply).
  explicit LineReader(platform::UnixStream& stream,
                      std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : stream_(stream), max_line_(max_line) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The buffer is wiped: a request may carry a password.
  ~LineReader();

  // Appends one line to `line` and gives the number of bytes read; 0 at the end of the stream.
  // Bytes that are not well-formed UTF-8 leave `line` as it was, with the error "stream did not
  // contain valid UTF-8" (kind BadReply); a read that ran past the stream's deadline is a
  // NoAnswer error, any other read failure an Io error. Since a request line may hold a
  // password, bytes taken off again are wiped first, and `line` grows by a copy after which its
  // old buffer is wiped: no byte of it is left behind in freed memory.
  [[nodiscard]] std::expected<std::size_t, PipeError> read_line(std::string& line);

 private:
  platform::UnixStream& stream_;
  std::size_t max_line_;
  std::array<char, kPipeBufferBytes> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes the message's text, then "\n"; past the stream's deadline a NoAnswer error.
[[nodiscard]] std::expected<void, PipeError> write_line(platform::UnixStream& stream,
                                                        std::string_view text);

// The line without its trailing white space (any Unicode white space, so a "\r" before the "\n"
// does no harm).
std::string_view without_trailing_white_space(std::string_view line);

}  // namespace vandu
