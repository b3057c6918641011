#include "desktop/pipe_line.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "core/crypto/secret.h"
#include "core/crypto/unicode.h"

namespace vandu {

namespace {

std::span<std::uint8_t> bytes_of(char* data, std::size_t size) {
  return {reinterpret_cast<std::uint8_t*>(data), size};
}

// A read or write that ran out of the stream's time is told apart from the other failures.
PipeError stream_error(const platform::OsError& error) {
  return PipeError::os(error.code == ETIMEDOUT ? PipeError::Kind::NoAnswer : PipeError::Kind::Io,
                       error);
}

// Wipes what was appended to `line` after `start` and takes it off again.
void drop_from(std::string& line, std::size_t start) {
  wipe(bytes_of(line.data() + start, line.size() - start));
  line.resize(start);
}

// Appends, moving `line` to a larger buffer by hand when it is full, so that the buffer left
// behind is wiped before it is freed: the line may hold a password.
void append_wiping(std::string& line, const char* bytes, std::size_t count) {
  const std::size_t needed = line.size() + count;
  if (needed > line.capacity()) {
    std::string larger;
    larger.reserve(std::max(needed, 2 * line.capacity()));
    larger.assign(line);
    wipe(line);
    line.swap(larger);
  }
  line.append(bytes, count);
}

}  // namespace

LineReader::~LineReader() {
  wipe(bytes_of(buffer_.data(), buffer_.size()));
}

[[nodiscard]] std::expected<std::size_t, PipeError> LineReader::read_line(std::string& line) {
  const std::size_t start = line.size();
  bool ended = false;
  while (!ended) {
    if (begin_ == end_) {
      auto got = stream_.read_some(buffer_);
      if (!got) {
        drop_from(line, start);
        return std::unexpected(stream_error(got.error()));
      }
      if (*got == 0) {
        break;
      }
      begin_ = 0;
      end_ = *got;
    }
    const char* first = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(first, '\n', end_ - begin_));
    const std::size_t take =
        newline != nullptr ? static_cast<std::size_t>(newline - first) + 1 : end_ - begin_;
    if (line.size() - start + take > max_line_) {
      drop_from(line, start);
      return std::unexpected(PipeError::of(PipeError::Kind::BadReply,
                                           fmt::format("line longer than {} bytes", max_line_)));
    }
    append_wiping(line, first, take);
    begin_ += take;
    ended = newline != nullptr;
  }
  if (!simdjson::validate_utf8(line.data() + start, line.size() - start)) {
    drop_from(line, start);
    return std::unexpected(
        PipeError::of(PipeError::Kind::BadReply, "stream did not contain valid UTF-8"));
  }
  return line.size() - start;
}

[[nodiscard]] std::expected<void, PipeError> write_line(platform::UnixStream& stream,
                                                        std::string_view text) {
  for (std::string_view part : {text, std::string_view("\n")}) {
    if (auto written = stream.write_all(part); !written) {
      return std::unexpected(stream_error(written.error()));
    }
  }
  return {};
}

std::string_view without_trailing_white_space(std::string_view line) {
  const std::string_view trimmed = trim_white_space_view(line);
  // An empty view need not point into line, so the subtraction below is kept for real text.
  if (trimmed.empty()) {
    return {};
  }
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

}  // namespace vandu
