// A node of the remote tree as the engine keeps it: every field of the server's `Node` in one
// allocation, the sealed fields (`meta` and `wrapped_key`) as the bytes their Base64 text stands
// for, never changed once made and shared, not copied, by the cached node set and the trees built
// from it. A million nodes cost what their bytes cost, not eleven separate strings each behind a
// shared pointer.
//
// A sealed field whose text is not the canonical Base64 of some bytes (the server may send
// anything) is kept as its text, so that every node reads back exactly as it came.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/node.h"
#include "core/bytes.h"

namespace vandu {

// The fields of a node as text, as a reader of the cache or of a server reply has them.
struct NodeFields {
  std::string_view id;
  std::optional<std::string_view> parent_id;
  std::string_view type;
  std::string_view meta;
  std::optional<std::string_view> wrapped_key;
  std::uint64_t size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  bool has_thumb = false;
  std::uint64_t seq = 0;
  std::optional<std::string_view> deleted_at;
};

class StoredNode {
 public:
  // No node: only a place to put one in; every accessor needs a node.
  StoredNode() = default;
  explicit StoredNode(const NodeFields& fields);
  explicit StoredNode(const Node& node);

  StoredNode(const StoredNode& other) noexcept : block_(other.block_) { hold(); }
  StoredNode(StoredNode&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  StoredNode& operator=(const StoredNode& other) noexcept;
  StoredNode& operator=(StoredNode&& other) noexcept;
  ~StoredNode() { release(); }

  explicit operator bool() const { return block_ != nullptr; }

  std::string_view id() const;
  std::optional<std::string_view> parent_id() const;
  std::string_view type() const;
  bool is_folder() const;
  bool is_note() const;
  std::uint64_t size() const;
  std::uint64_t chunk_size() const;
  std::uint64_t chunk_count() const;
  bool has_thumb() const;
  std::uint64_t seq() const;
  std::optional<std::string_view> deleted_at() const;

  // The sealed metadata as the server sent it (Base64), made in `scratch` when it is kept as
  // bytes; valid while both live.
  std::string_view meta(std::string& scratch) const;
  std::string meta() const;
  // Its sealed bytes, when it is kept as the bytes of canonical Base64.
  std::optional<ByteView> meta_bytes() const;
  std::optional<std::string> wrapped_key() const;

  // The server's record of the node, for the requests and transfers that take one.
  Node to_node() const;

  // By value: the same fields, shared or not.
  bool operator==(const StoredNode& other) const;
  // Whether both hold the very same stored node, not two equal ones.
  bool shares_with(const StoredNode& other) const { return block_ == other.block_; }

  // The bytes this node holds in memory (its one allocation).
  std::size_t footprint() const;

 private:
  struct Block;
  struct Layout;

  void hold() const;
  void release();
  Layout layout() const;

  Block* block_ = nullptr;
};

}  // namespace vandu
