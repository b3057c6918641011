/*
 * Does the size arithmetic for sealed, chunked files, empties a node's disk bookkeeping for later
 * deletion, and renders a node with its server-only state as JSON.
 */
#include "testserver/node_record.h"

#include <algorithm>

namespace vandu::testserver {

StoredFiles take_stored_files(ServerNode& node) {
  // `thumb_size` stays set on the node, so a caller that keeps the node must reset it itself.
  return {std::move(node.store), std::move(node.stored_chunks), node.thumb_size.has_value()};
}

std::optional<std::uint64_t> plaintext_size(const Node& record) {
  // Dividing avoids overflow in the product. With size 100, 3 chunks pass (100 / 28 = 3) and leave
  // 16 plaintext bytes; 4 are refused.
  if (record.chunk_count > record.size / kSealOverhead) {
    return std::nullopt;
  }
  return record.size - kSealOverhead * record.chunk_count;
}

bool chunk_layout_consistent(const Node& record) {
  std::optional<std::uint64_t> plaintext = plaintext_size(record);
  if (!plaintext) {
    return false;
  }
  if (*plaintext == 0 || record.chunk_count == 0) {
    return *plaintext == 0 && record.chunk_count == 0;
  }
  if (record.chunk_size == 0) {
    return false;
  }
  // (chunk_count - 1) * chunk_size < plaintext <= chunk_count * chunk_size, without overflow.
  const std::uint64_t pieces =
      *plaintext / record.chunk_size + (*plaintext % record.chunk_size != 0 ? 1 : 0);
  return pieces == record.chunk_count;
}

std::uint64_t chunk_stored_length(const Node& record, std::uint64_t index) {
  const std::uint64_t plaintext = plaintext_size(record).value_or(0);
  // `index` must be below `chunk_count`, or the subtraction below can wrap. With 10 plaintext
  // bytes in pieces of 4, chunk 2 starts at 8 and is stored as 2 + 28 = 30 bytes.
  const std::uint64_t start = index * record.chunk_size;
  return std::min(record.chunk_size, plaintext - start) + kSealOverhead;
}

std::string_view state_name(NodeState state) {
  switch (state) {
    case NodeState::Pending:
      return "pending";
    case NodeState::Staged:
      return "staged";
    case NodeState::Complete:
      break;
  }
  return "complete";
}

OrderedJson inspection_json(const ServerNode& node) {
  OrderedJson out = node_to_json(node.record);
  out["state"] = state_name(node.state);
  out["replaces"] = node.replaces ? OrderedJson(*node.replaces) : OrderedJson(nullptr);
  return out;
}

}  // namespace vandu::testserver
