/*
 * Turns JSON record members into C++ values and text back into JSON literals, with every failure
 * returned as a message in the expected result. The readers work on a RecordReader that
 * open_record makes, and absence gives a default only where the function allows it. On the writing
 * side, append_json_literal falls back on json_string_literal for text that may need escaping.
 */
#include "core/sync_engine/record_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vandu {

[[nodiscard]] std::expected<RecordReader, std::string> open_record(
    const Json& value, std::string_view record_name, std::span<const std::string_view> fields) {
  // Only a short array is refused here; an object, or an array with enough values, goes on to
  // RecordReader::open.
  if (value.is_array() && value.size() < fields.size()) {
    return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                       value.size(), record_name, fields.size()));
  }
  return RecordReader::open(value, record_name, fields, true);
}

[[nodiscard]] std::expected<std::string, std::string> string_or_empty(const RecordReader& record,
                                                                      std::string_view key) {
  if (record.find(key) == nullptr) {
    return std::string();
  }
  return record.string(key);
}

[[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_or_zero(
    const RecordReader& record, std::string_view key, std::uint64_t max,
    std::string_view expected) {
  // Only an absent member gives 0; one that is present must pass read_unsigned, so a bad value is
  // an error and not the default.
  const Json* value = record.find(key);
  if (value == nullptr) {
    return 0;
  }
  return read_unsigned(*value, max, expected, key);
}

[[nodiscard]] std::expected<std::int64_t, std::string> required_i64(const RecordReader& record,
                                                                    std::string_view key) {
  auto found = record.required(key);
  if (!found) {
    return std::unexpected(found.error());
  }
  const Json& value = **found;
  // is_number_integer() is also true for unsigned values, so those are excluded here and get the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // 9223372036854775807 still fits, while 9223372036854775808 is refused; the cast would turn it
    // negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer, expected i64 for key `{}`", key));
    }
    return static_cast<std::int64_t>(n);
  }
  return std::unexpected(invalid_type_text(value, "i64", key));
}

[[nodiscard]] std::expected<std::string, std::string> json_string_literal(std::string_view text) {
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing bytes; false
    // leaves non-ASCII characters unescaped.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

[[nodiscard]] std::expected<void, std::string> append_json_literal(std::string& out,
                                                                   std::string_view text) {
  // Bytes are compared unsigned, so those of UTF-8 sequences (0x80 and up) count as not plain.
  // Empty text is plain and gives two quotes.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return {};
  }
  auto literal = json_string_literal(text);
  // On failure `out` is still as the caller passed it.
  if (!literal) {
    return std::unexpected(std::move(literal.error()));
  }
  out += *literal;
  return {};
}

}  // namespace vandu
