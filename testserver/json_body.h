// Reading the JSON object of a request body, field by field.
//
// Every failure is a ready 400 reply whose message names the key and the expected type, never
// the value, since values may be secret (passwords, keys, codes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "testserver/reply.h"

namespace vandu::testserver {

// The body as a JSON object; an empty body counts as {}.
[[nodiscard]] std::expected<Json, Reply> read_object(std::string_view body);

// A key that must be there with the given type.
[[nodiscard]] std::expected<std::string, Reply> required_string(const Json& object,
                                                                std::string_view key);

[[nodiscard]] std::expected<std::uint64_t, Reply> required_unsigned(const Json& object,
                                                                    std::string_view key);
// An array of strings.
[[nodiscard]] std::expected<std::vector<std::string>, Reply> required_string_array(
    const Json& object, std::string_view key);

// A key that may be absent (or null); when present it must have the given type.
[[nodiscard]] std::expected<std::optional<std::string>, Reply> optional_string(
    const Json& object, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, Reply> optional_unsigned(
    const Json& object, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::int64_t>, Reply> optional_integer(
    const Json& object, std::string_view key);
[[nodiscard]] std::expected<std::optional<bool>, Reply> optional_bool(const Json& object,
                                                                      std::string_view key);

// Overwrites the text under `key` with zeros when it is a string (a password or a key that
// the parsed body still holds after it has been read).
void wipe_string_field(Json& object, std::string_view key);

}  // namespace vandu::testserver
