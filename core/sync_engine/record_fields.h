// Small pieces shared by the readers and writers of the state file and the remote cache: the
// opening of a record with the array form's length check, the readers of defaulted and signed
// members, and the escaping of one text for the hand-written JSON output.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/record_reader.h"

namespace vandu {

// Opens `value` as the record `record_name` ("struct BaseState") in object or array form; an
// array with too few values fails with "invalid length {n}, expected {record_name} with {k}
// elements".
[[nodiscard]] std::expected<RecordReader, std::string> open_record(
    const Json& value, std::string_view record_name, std::span<const std::string_view> fields);

// A string member that defaults to the empty text when absent.
[[nodiscard]] std::expected<std::string, std::string> string_or_empty(const RecordReader& record,
                                                                      std::string_view key);

// An unsigned member of at most 2^32 - 1 (u32) or 2^64 - 1 (u64) that defaults to 0 when absent.
[[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_or_zero(const RecordReader& record,
                                                                         std::string_view key,
                                                                         std::uint64_t max,
                                                                         std::string_view expected);

// A required signed 64-bit member.
[[nodiscard]] std::expected<std::int64_t, std::string> required_i64(const RecordReader& record,
                                                                    std::string_view key);

// `text` as a JSON string literal; fails with the serialiser's text when it is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> json_string_literal(std::string_view text);

// Appends json_string_literal(text) to `out`. Plain text (printable ASCII without quote or
// backslash, which is nearly every path, id and signature) is copied as it is, without the
// serialiser.
[[nodiscard]] std::expected<void, std::string> append_json_literal(std::string& out,
                                                                   std::string_view text);

}  // namespace vandu
