// Strict parsing of a record that holds one very large map (a state file's entries, a remote
// cache's nodes) without building that map as a JSON tree: its members are handed to a sink one
// at a time as they are parsed, so memory stays at the text plus the caller's own records and
// time stays linear in the text.
//
// Apart from the streamed map, the record is parsed as parse_json_strict does: a key given twice
// in one object is refused with "duplicate field `{key}`". Keys of the streamed map are the
// sink's to check.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace vandu {

// Receives one member of the streamed map; an error ends the parse with that text.
using MapMemberSink = std::function<std::expected<void, std::string>(std::string key, Json value)>;

// Parses `text` as one JSON value. When the value is an object whose member `map_key`, or an
// array whose element `map_index`, is an object, that object's members go to `sink` and the
// returned value holds an empty object in its place. Any other value comes back whole, for the
// record reader to judge.
std::expected<Json, std::string> parse_record_with_streamed_map(std::string_view text,
                                                                std::string_view map_key,
                                                                std::size_t map_index,
                                                                const MapMemberSink& sink);

}  // namespace vandu
