// Strict reading of one record from a JSON value.
//
// A record is an object whose known keys are read by name, unknown keys skipped, or (where the
// record allows it) an array holding the values in declaration order. Errors follow one shape:
//   "missing field `seq`"
//   "invalid type: string, expected u64 for key `size`"
//   "invalid value: negative integer, expected u64 for key `size`"
//   "invalid type: string, expected struct Node"
//   "fewer elements in array"
// and never quote the value itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace vandu {

class RecordReader {
 public:
  // `record_name` is how type errors name the record ("struct Node"); `fields` lists the keys
  // in declaration order, which is also the order of the array form.
  [[nodiscard]] static std::expected<RecordReader, std::string> open(
      const Json& value, std::string_view record_name, std::span<const std::string_view> fields,
      bool allow_array_form);

  // The key's value, none when absent (in array form: never absent).
  const Json* find(std::string_view key) const;

  [[nodiscard]] std::expected<const Json*, std::string> required(std::string_view key) const;
  [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key) const;
  // A string or null; absent and null both give none.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;

 private:
  RecordReader(const Json* value, std::span<const std::string_view> fields)
      : value_(value), fields_(fields) {}

  const Json* value_;
  std::span<const std::string_view> fields_;
};

// "invalid type: {kind of value}, expected {expected}", with " for key `{key}`" when a key is
// given.
std::string invalid_type_text(const Json& value, std::string_view expected,
                              std::string_view key = {});
// The same for a value of the kind json_kind_name gives ("string", "map", ...).
std::string invalid_kind_text(std::string_view kind, std::string_view expected,
                              std::string_view key = {});
// "missing field `{key}`".
std::string missing_field_text(std::string_view key);
// "invalid value: negative integer, expected {expected}" (negative) or "invalid value: integer,
// expected {expected}" (too large), with " for key `{key}`" when a key is given.
std::string invalid_integer_text(bool negative, std::string_view expected,
                                 std::string_view key = {});
// The array form's length faults: "fewer elements in array" and "invalid length {n}, expected
// {record_name} with {k} elements".
std::string array_length_text(std::size_t length, std::string_view record_name, std::size_t fields);

// An unsigned integer of at most `max`, with the texts above.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned(const Json& value,
                                                                      std::uint64_t max,
                                                                      std::string_view expected,
                                                                      std::string_view key = {});

}  // namespace vandu
