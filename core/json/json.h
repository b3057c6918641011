// JSON values as the system reads and writes them.
//
// Reading is strict where the system's records are read: `parse_json_strict` refuses a key
// given twice in any object, and the record reader (record_reader.h) names missing keys and
// wrong types. Error texts name the position, the key and the expected type, never the value,
// since values may be secret.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vandu {

// Read side: keys sorted, look-ups in logarithmic time.
using Json = nlohmann::json;
// Write side: keys in the order they are inserted, so records come out in declaration order.
using OrderedJson = nlohmann::ordered_json;

// Parses a whole JSON text. A key given twice in one object fails with
// "duplicate field `{key}`". Syntax errors read
// "{what} at line {l} column {c}".
[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Parses a whole JSON text; a key given twice keeps its last value.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

// Compact text of a value (no spaces), keys in the value's own order.
std::string to_compact_text(const OrderedJson& value);
std::string to_compact_text(const Json& value);

// Overwrites every string in the value (keys stay), so that a secret read into a value tree
// does not outlive it. Walks the tree without recursion, so any depth is safe.
void wipe_strings(Json& value);
void wipe_strings(OrderedJson& value);

// The kind of a value as error texts name it: "string", "integer", "floating point",
// "boolean", "null", "map", "sequence".
std::string_view json_kind_name(const Json& value);

}  // namespace vandu
