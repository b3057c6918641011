// The records of the server's API that the whole system shares: a node (a remote file or
// folder, its metadata sealed) and a transfer address.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace vandu {

struct Node {
  std::string id;
  std::optional<std::string> parent_id;  // none: the item is in the root
  std::string type;                      // "file", "folder", "note" or anything else
  std::string meta;                      // Base64 sealed metadata
  std::optional<std::string> wrapped_key;
  std::uint64_t size = 0;         // stored size: plaintext plus 28 bytes per chunk
  std::uint64_t chunk_size = 0;   // plaintext bytes per chunk
  std::uint64_t chunk_count = 0;  // 0 for an empty file
  bool has_thumb = false;
  std::uint64_t seq = 0;
  std::optional<std::string> deleted_at;

  bool operator==(const Node&) const = default;
};

// Reads a node from an object (unknown keys skipped) or from an array of its eleven values in
// declaration order. The error is the reader's text ("missing field `seq`", ...).
[[nodiscard]] std::expected<Node, std::string> node_from_value(const Json& value);

// Reads a node from JSON text, refusing a key given twice.
[[nodiscard]] std::expected<Node, std::string> read_node(std::string_view text);

// The node as an object with its eleven keys in declaration order (null for absent values).
OrderedJson node_to_json(const Node& node);

// A transfer address: an absolute http(s) address or a path on the server, and whether the
// bearer token goes with the transfer.
struct UploadTarget {
  std::string url;
  bool auth = false;
  bool operator==(const UploadTarget&) const = default;
};

[[nodiscard]] std::expected<UploadTarget, std::string> upload_target_from_value(const Json& value);

}  // namespace vandu
