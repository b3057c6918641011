// Strict parsing of a record that holds one very large map (a state file's entries, a remote
// cache's nodes) without building that map as a JSON tree: its members are handed on one at a
// time as they are parsed, so memory stays at the text plus the caller's own records and time
// stays linear in the text. The text may also be pulled in parts (a file read a piece at a
// time), so that the whole text is never held at once.
//
// Apart from the streamed map, the record is parsed as parse_json_strict does: a key given twice
// in one object is refused with "duplicate field `{key}`". Keys of the streamed map are the
// receiver's to check.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace vandu {

// Receives one member of the streamed map as a value; an error ends the parse with that text.
using MapMemberSink = std::function<std::expected<void, std::string>(std::string key, Json value)>;

// Receives one member of the streamed map as parser events, so that the caller reads its own
// record from them without an intermediate JSON value: the events of the member's value, then
// end_member with its key. Each member's events start afresh at the top of a value.
class StreamedMemberReader : public nlohmann::json_sax<Json> {
 public:
  // Why the event that returned false refused the text.
  virtual std::string refusal() const = 0;
  // The member's value is complete; an error ends the parse with that text.
  [[nodiscard]] virtual std::expected<void, std::string> end_member(const std::string& key) = 0;
};

// Fills `buffer` with the next part of a text and gives the number of bytes put there; 0 at the
// end. An error ends the parse with its text.
using TextPartSource = std::function<std::expected<std::size_t, std::string>(std::span<char>)>;

// Parses `text` as one JSON value. When the value is an object whose member `map_key`, or an
// array whose element `map_index`, is an object, that object's members go to `sink` and the
// returned value holds an empty object in its place. Any other value comes back whole, for the
// record reader to judge.
[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    std::string_view text, std::string_view map_key, std::size_t map_index,
    const MapMemberSink& sink);

// The same with the members going to `reader`.
[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    std::string_view text, std::string_view map_key, std::size_t map_index,
    StreamedMemberReader& reader);

// The same with the text pulled from `source` one part at a time. Syntax errors name the line
// and column as for a whole text.
[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    const TextPartSource& source, std::string_view map_key, std::size_t map_index,
    StreamedMemberReader& reader);

}  // namespace vandu
