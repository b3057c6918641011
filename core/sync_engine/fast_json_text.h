// What the fast readers of the state file and the remote cache share: simdjson's on-demand
// parser, and strings taken straight from the text. Only strings without escapes or control
// characters are taken; for any other the text is not clean, and the strict reader reads it.
// Included by those readers alone, so that simdjson stays out of every other unit.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace vandu::fast_json {

namespace od = simdjson::ondemand;

inline std::optional<std::string_view> plain_text(od::raw_json_string raw) {
  const char* begin = raw.raw();
  const char* end = begin;
  while (*end != '"') {
    const auto byte = static_cast<unsigned char>(*end);
    if (byte == '\\' || byte < 0x20) {
      return std::nullopt;
    }
    ++end;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

inline std::optional<std::string_view> plain_key(od::field& field) {
  return plain_text(field.key());
}

inline bool take_string(od::value value, std::string& out) {
  od::raw_json_string raw;
  if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) {
    return false;
  }
  const std::optional<std::string_view> text = plain_text(raw);
  if (!text) {
    return false;
  }
  out.assign(*text);
  return true;
}

// Whether nothing but white space follows the document's value.
inline bool at_end(od::document& doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace vandu::fast_json
