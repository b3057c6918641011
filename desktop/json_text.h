// Compact JSON text written straight into a string, for the records that must be written fast
// (a status reply carries thousands of texts, and the window asks for one every second):
// no value tree is built. Texts are escaped as the JSON reader and writer of core/json do it
// (", \ and control characters; everything else as it is), and a text that is not well-formed
// UTF-8 is written with U+FFFD in place of each ill-formed sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandu {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// Appends the string, or null.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

// Appends the number, or null.
void append_json_number(std::string& out, std::uint64_t number);
void append_json_number_or_null(std::string& out, const std::optional<std::uint64_t>& number);

inline void append_json_boolean(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace vandu
