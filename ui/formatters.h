// The short texts the screens make of numbers and names: how long ago something happened, a
// size in bytes, and a long name shortened in its middle so that both of its ends stay readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandu::ui {

// "just now" up to 9 seconds, then "{} s ago", "{} min ago", "{} h ago" and "{} d ago" in whole
// units, rounded down.
std::string format_ago(std::uint64_t seconds);

// The seconds from `then` to `now` (Unix seconds); 0 when `then` lies in the future.
std::uint64_t seconds_between(std::uint64_t then, std::uint64_t now);

// "0 B", "1023 B", "1.50 KB", "10.0 KB", "100 KB", ... up to TB (which may exceed 1024): two
// decimals below 10, one below 100, none from 100 up.
std::string format_size(std::uint64_t bytes);

// `text` when it has at most `max_chars` characters (Unicode scalar values); else its start,
// "..." and its end, `max_chars` characters in all, the end getting (max_chars - 3) / 2 of them.
// Never splits a character; a byte that does not start a well-formed sequence counts as one.
std::string shorten_middle(std::string_view text, std::size_t max_chars);

// The number of characters (Unicode scalar values) in `text`, counted as shorten_middle does.
std::size_t count_chars(std::string_view text);

// The last `count` characters of `text` (all of it when it has fewer).
std::string_view last_chars(std::string_view text, std::size_t count);

}  // namespace vandu::ui
