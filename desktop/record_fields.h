// Field readers and writers shared by the pipe records and the settings file: the sync mode and
// status enumerations by their fixed names, optional values, lists of texts and booleans with a
// default. Readers use the record reader's texts (core/json/record_reader.h); an unknown
// enumeration name is "unknown variant, expected one of `a`, `b`" and never quotes the text that
// was given.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/progress/sync_mode.h"

namespace vandu {

// "unknown variant, expected one of `a`, `b`", with " for key `{key}`" when a key is given.
std::string unknown_variant_text(std::span<const std::string_view> names,
                                 std::string_view key = {});

// A string that is one of `names` (exact case): its index.
[[nodiscard]] std::expected<std::size_t, std::string> read_variant(
    const Json& value, std::span<const std::string_view> names, std::string_view key = {});

[[nodiscard]] std::expected<SyncMode, std::string> read_sync_mode(const Json& value,
                                                                  std::string_view key);

// Absent or null give none.
[[nodiscard]] std::expected<std::optional<SyncMode>, std::string> optional_sync_mode_field(
    const RecordReader& record, std::string_view key);
[[nodiscard]] std::expected<std::optional<SyncStatus>, std::string> optional_sync_status_field(
    const RecordReader& record, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64_field(
    const RecordReader& record, std::string_view key);

// Absent gives `fallback`.
[[nodiscard]] std::expected<bool, std::string> boolean_field_or(const RecordReader& record,
                                                                std::string_view key,
                                                                bool fallback);
[[nodiscard]] std::expected<std::uint32_t, std::string> u32_field_or(const RecordReader& record,
                                                                     std::string_view key,
                                                                     std::uint32_t fallback);

// An array of strings; absent gives the empty list.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list_field(
    const RecordReader& record, std::string_view key);

// Writers: null for none, [] for an empty list.
OrderedJson optional_json(const std::optional<std::string>& text);
OrderedJson optional_json(const std::optional<std::uint64_t>& number);
OrderedJson optional_json(const std::optional<SyncMode>& mode);
OrderedJson optional_json(const std::optional<SyncStatus>& status);
OrderedJson string_list_json(const std::vector<std::string>& texts);

}  // namespace vandu
