/*
 * Checks the shape of one parsed JSON value and reads typed fields out of it by key, with every
 * fault returned as text rather than thrown. `open` comes first and fixes whether the value is an
 * object or an array; the typed getters then go through `find`, most of them by way of `required`.
 * The reader keeps a pointer to the value and a span of the key names, so both must outlive it.
 */
#include "core/json/record_reader.h"

#include <fmt/format.h>

#include <limits>

namespace vandu {

std::string invalid_type_text(const Json& value, std::string_view expected, std::string_view key) {
  return invalid_kind_text(json_kind_name(value), expected, key);
}

std::string invalid_kind_text(std::string_view kind, std::string_view expected,
                              std::string_view key) {
  if (key.empty()) {
    return fmt::format("invalid type: {}, expected {}", kind, expected);
  }
  return fmt::format("invalid type: {}, expected {} for key `{}`", kind, expected, key);
}

std::string missing_field_text(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string invalid_integer_text(bool negative, std::string_view expected, std::string_view key) {
  const std::string for_key = key.empty() ? std::string() : fmt::format(" for key `{}`", key);
  return fmt::format("invalid value: {}, expected {}{}", negative ? "negative integer" : "integer",
                     expected, for_key);
}

// Too short and too long read differently: with 3 fields, 2 elements give "fewer elements in
// array", while 5 give "invalid length 5, expected struct Node with 3 elements".
std::string array_length_text(std::size_t length, std::string_view record_name,
                              std::size_t fields) {
  if (length < fields) {
    return "fewer elements in array";
  }
  return fmt::format("invalid length {}, expected {} with {} elements", length, record_name,
                     fields);
}

// With a `max` of 4294967295, 4294967296 fails as "integer" and -1 as "negative integer", while
// 1.0 is a type fault because floats are never converted.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned(const Json& value,
                                                                      std::uint64_t max,
                                                                      std::string_view expected,
                                                                      std::string_view key) {
  // Must be tested before `is_number_integer`, which is also true for unsigned values:
  // 18446744073709551615 read as a signed number would come out as -1 and be refused as negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) {
      return std::unexpected(invalid_integer_text(false, expected, key));
    }
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) {
      return std::unexpected(invalid_integer_text(true, expected, key));
    }
    // The cast keeps the value, since negative numbers have already returned.
    if (static_cast<std::uint64_t>(n) > max) {
      return std::unexpected(invalid_integer_text(false, expected, key));
    }
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type_text(value, expected, key));
}

[[nodiscard]] std::expected<RecordReader, std::string> RecordReader::open(
    const Json& value, std::string_view record_name, std::span<const std::string_view> fields,
    bool allow_array_form) {
  if (value.is_object()) {
    return RecordReader(&value, fields);
  }
  if (value.is_array() && allow_array_form) {
    // The exact length is what lets `find` index the array by field position without a bounds
    // check of its own.
    if (value.size() != fields.size()) {
      return std::unexpected(array_length_text(value.size(), record_name, fields.size()));
    }
    return RecordReader(&value, fields);
  }
  return std::unexpected(invalid_type_text(value, record_name));
}

// In array form the position of the key in `fields_` is the index of its value, so a key that is
// not listed gives null. In object form `fields_` is not consulted. The pointer leads into the
// caller's value and holds only while that value is unchanged.
const Json* RecordReader::find(std::string_view key) const {
  if (value_->is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == key) {
        return &(*value_)[i];
      }
    }
    return nullptr;
  }
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

[[nodiscard]] std::expected<const Json*, std::string> RecordReader::required(
    std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) {
    return std::unexpected(missing_field_text(key));
  }
  return v;
}

[[nodiscard]] std::expected<std::string, std::string> RecordReader::string(
    std::string_view key) const {
  auto v = required(key);
  if (!v) {
    return std::unexpected(v.error());
  }
  if (!(*v)->is_string()) {
    return std::unexpected(invalid_type_text(**v, "a string", key));
  }
  return (*v)->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> RecordReader::optional_string(
    std::string_view key) const {
  const Json* v = find(key);
  // An array must have an element for each field, so null is how the array form leaves an optional
  // string out.
  if (v == nullptr || v->is_null()) {
    return std::optional<std::string>();
  }
  if (!v->is_string()) {
    return std::unexpected(invalid_type_text(*v, "a string or null", key));
  }
  return std::optional<std::string>(v->get<std::string>());
}

[[nodiscard]] std::expected<std::uint64_t, std::string> RecordReader::u64(
    std::string_view key) const {
  auto v = required(key);
  if (!v) {
    return std::unexpected(v.error());
  }
  // The limit is the whole range of the type, so only a negative number or another kind can fail
  // here.
  return read_unsigned(**v, std::numeric_limits<std::uint64_t>::max(), "u64", key);
}

[[nodiscard]] std::expected<std::uint32_t, std::string> RecordReader::u32(
    std::string_view key) const {
  auto v = required(key);
  if (!v) {
    return std::unexpected(v.error());
  }
  auto n = read_unsigned(**v, std::numeric_limits<std::uint32_t>::max(), "u32", key);
  if (!n) {
    return std::unexpected(n.error());
  }
  // `read_unsigned` has already held the number to the 32-bit maximum, so narrowing loses nothing.
  return static_cast<std::uint32_t>(*n);
}

[[nodiscard]] std::expected<bool, std::string> RecordReader::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) {
    return std::unexpected(v.error());
  }
  if (!(*v)->is_boolean()) {
    return std::unexpected(invalid_type_text(**v, "a boolean", key));
  }
  return (*v)->get<bool>();
}

}  // namespace vandu
