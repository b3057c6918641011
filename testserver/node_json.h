// The JSON text of node records, written straight into the reply body.
//
// Listings and change-feed pages of large accounts carry thousands of nodes; building a JSON
// value for each and dumping it cost most of the server's time there. These writers give the
// same bytes as dumping node_to_json (core/api/node.h): the eleven keys in order, strings
// escaped as the JSON library escapes them (the seven short escapes, other control characters
// as \u00xx, everything else as it is). Every string the server keeps was read from JSON, so it
// is valid UTF-8, which the library would insist on.
#pragma once

#include <string>
#include <string_view>

#include "core/api/node.h"

namespace vandu::testserver {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// Appends the node as the object node_to_json(node) dumps to.
void append_node_json(std::string& out, const Node& node);

// About the length of a node's text, to reserve a body of many nodes at once.
std::size_t node_json_size_hint(const Node& node);

}  // namespace vandu::testserver
