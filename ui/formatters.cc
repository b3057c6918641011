// The screens' formatters.
#include "ui/formatters.h"

#include <fmt/format.h>

#include <vector>

namespace vandu::ui {

namespace {

// The three constants build on one another, in seconds: an hour is 3600 and a day 86400.
constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kDay = 24 * kHour;

// The length of the UTF-8 sequence that starts at `i`, or 1 when no valid one does.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the range tests below; the
  // cast prevents that.
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (byte >= 0xf0 && byte <= 0xf4) {
    length = 4;
  } else if (byte >= 0xe0) {
    // This branch also catches 0xf5 to 0xff, which the next check turns back into a length of 1.
    length = 3;
  } else if (byte >= 0xc2 && byte <= 0xdf) {
    // 0xc0 and 0xc1 could only start overlong forms, so they keep length 1, as do stray
    // continuation bytes.
    length = 2;
  }
  // The size test handles a sequence cut off by the end of the text, so the loop below never reads
  // past it.
  if (length == 1 || byte >= 0xf5 || i + length > text.size()) {
    return 1;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
      // Giving up only the first byte lets the next step start at the byte after it, so a good
      // character behind a broken one is not swallowed.
      return 1;
    }
  }
  return length;
}

// The byte offset of every character.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) {
    starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string format_ago(std::uint64_t seconds) {
  if (seconds <= 9) {
    return "just now";
  }
  if (seconds < kMinute) {
    return fmt::format("{} s ago", seconds);
  }
  if (seconds < kHour) {
    return fmt::format("{} min ago", seconds / kMinute);
  }
  if (seconds < kDay) {
    return fmt::format("{} h ago", seconds / kHour);
  }
  return fmt::format("{} d ago", seconds / kDay);
}

std::uint64_t seconds_between(std::uint64_t then, std::uint64_t now) {
  // The subtraction is unsigned and would wrap to a huge number if `then` were later.
  return now > then ? now - then : 0;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The unit index stops at the last entry, so very large sizes stay in TB. For example, 1536
  // bytes become 1.5 with no turn of the loop, and 1048576 bytes become 1024 and then 1 MB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  if (value < 10) {
    return fmt::format("{:.2f} {}", value, kUnits[unit]);
  }
  if (value < 100) {
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
  }
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::string shorten_middle(std::string_view text, std::size_t max_chars) {
  const std::vector<std::size_t> starts = char_starts(text);
  if (starts.size() <= max_chars) {
    return std::string(text);
  }
  // With `max_chars` at 10, `keep` is 3 and `head` is 4, and the dots make up the 10; an odd
  // character goes to the head. The guards keep the unsigned subtractions from wrapping.
  const std::size_t keep = max_chars >= 3 ? (max_chars - 3) / 2 : 0;
  const std::size_t head = max_chars >= 3 ? max_chars - keep - 3 : 0;
  const std::size_t head_end = starts[head];
  // With nothing kept, the index would be one past the last start, so the tail begins at the end
  // of the text and is empty.
  const std::size_t tail_start = keep == 0 ? text.size() : starts[starts.size() - keep];
  return fmt::format("{}...{}", text.substr(0, head_end), text.substr(tail_start));
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) {
    ++count;
  }
  return count;
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  // Without this check, a count of 0 on a non-empty text would index one past the last start.
  if (count == 0) {
    return {};
  }
  const std::vector<std::size_t> starts = char_starts(text);
  if (starts.size() <= count) {
    return text;
  }
  // The result is a view into `text` and is valid only as long as the caller's characters are.
  return text.substr(starts[starts.size() - count]);
}

}  // namespace vandu::ui
