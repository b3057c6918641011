/*
 * Turns single JSON fields into typed values and optional values back into JSON, with the error as
 * text in the `std::unexpected` side. An enumeration is read in two steps: `read_variant` finds
 * the text in a name table and gives its index, and the name at that index then goes through the
 * `..._from_name` conversion. The optional readers treat an absent key and a null alike, while the
 * readers with a fallback and the list reader give their default for an absent key alone. The
 * first error ends a read, so no partial value comes back.
 */
#include "desktop/record_fields.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace vandu {

namespace {

// Each name here must also be known to `sync_mode_from_name`, because `read_sync_mode`
// dereferences that result without a test. The order is the one shown in the error text.
constexpr std::array<std::string_view, 3> kModeNames = {"sync", "download_only", "backup_only"};
constexpr std::array<std::string_view, 6> kStatusNames = {"idle",         "syncing",    "paused",
                                                          "storage_full", "over_limit", "error"};

constexpr std::string_view kVariant = "variant identifier";

}  // namespace

std::string unknown_variant_text(std::span<const std::string_view> names, std::string_view key) {
  std::string text = "unknown variant, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  if (!key.empty()) {
    text += fmt::format(" for key `{}`", key);
  }
  return text;
}

// The index is the position in `names`, so a caller can use it in a switch or a second table. A
// value that is no string gets the type error, an unlisted string the unknown variant error.
[[nodiscard]] std::expected<std::size_t, std::string> read_variant(
    const Json& value, std::span<const std::string_view> names, std::string_view key) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(value, kVariant, key));
  }
  // Borrows the text held in `value` without a copy, which is why the string test has to come
  // first.
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      return i;
    }
  }
  return std::unexpected(unknown_variant_text(names, key));
}

[[nodiscard]] std::expected<SyncMode, std::string> read_sync_mode(const Json& value,
                                                                  std::string_view key) {
  auto index = read_variant(value, kModeNames, key);
  if (!index) {
    return std::unexpected(index.error());
  }
  // Takes the name from the table by its index: "download_only" is found at 1, and the entry at 1
  // is what gets converted.
  return *sync_mode_from_name(kModeNames[*index]);
}

[[nodiscard]] std::expected<std::optional<SyncMode>, std::string> optional_sync_mode_field(
    const RecordReader& record, std::string_view key) {
  const Json* value = record.find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<SyncMode>();
  }
  auto mode = read_sync_mode(*value, key);
  if (!mode) {
    return std::unexpected(mode.error());
  }
  return std::optional<SyncMode>(*mode);
}

[[nodiscard]] std::expected<std::optional<SyncStatus>, std::string> optional_sync_status_field(
    const RecordReader& record, std::string_view key) {
  const Json* value = record.find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<SyncStatus>();
  }
  auto index = read_variant(*value, kStatusNames, key);
  if (!index) {
    return std::unexpected(index.error());
  }
  // Hands on the optional from the conversion as it is. A name listed in `kStatusNames` but
  // unknown to the conversion would come out as none and not as an error, so the two must be kept
  // in step.
  return sync_status_from_name(kStatusNames[*index]);
}

[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64_field(
    const RecordReader& record, std::string_view key) {
  const Json* value = record.find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::uint64_t>();
  }
  auto number = read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64", key);
  if (!number) {
    return std::unexpected(number.error());
  }
  return std::optional<std::uint64_t>(*number);
}

[[nodiscard]] std::expected<bool, std::string> boolean_field_or(const RecordReader& record,
                                                                std::string_view key,
                                                                bool fallback) {
  // A null counts as present, so it does not give the fallback but is left to `record.boolean` to
  // judge.
  if (record.find(key) == nullptr) {
    return fallback;
  }
  return record.boolean(key);
}

[[nodiscard]] std::expected<std::uint32_t, std::string> u32_field_or(const RecordReader& record,
                                                                     std::string_view key,
                                                                     std::uint32_t fallback) {
  if (record.find(key) == nullptr) {
    return fallback;
  }
  return record.u32(key);
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list_field(
    const RecordReader& record, std::string_view key) {
  const Json* value = record.find(key);
  std::vector<std::string> texts;
  if (value == nullptr) {
    return texts;
  }
  // A null under the key is present and no array, so it ends here as an error, unlike an absent
  // key.
  if (!value->is_array()) {
    return std::unexpected(invalid_type_text(*value, "a sequence", key));
  }
  texts.reserve(value->size());
  for (const Json& element : *value) {
    // One element of another type refuses the whole list. The error names the list's key, not the
    // element's position.
    if (!element.is_string()) {
      return std::unexpected(invalid_type_text(element, "a string", key));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

OrderedJson optional_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson optional_json(const std::optional<std::uint64_t>& number) {
  return number ? OrderedJson(*number) : OrderedJson(nullptr);
}

OrderedJson optional_json(const std::optional<SyncMode>& mode) {
  return mode ? OrderedJson(std::string(sync_mode_name(*mode))) : OrderedJson(nullptr);
}

OrderedJson optional_json(const std::optional<SyncStatus>& status) {
  return status ? OrderedJson(std::string(sync_status_name(*status))) : OrderedJson(nullptr);
}

OrderedJson string_list_json(const std::vector<std::string>& texts) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  OrderedJson list = OrderedJson::array();
  for (const auto& text : texts) {
    list.push_back(text);
  }
  return list;
}

}  // namespace vandu
