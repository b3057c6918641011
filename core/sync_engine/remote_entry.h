// One item of the remote tree: the node as the server lists it and whether it is a folder
// (exactly when its type is "folder"). The remote tree maps relative paths to these.
//
// The node is shared, not copied: the tree and the cached node set it was built from hold the
// same stored node (stored_node.h), so a tree of many items costs little beyond its paths. The
// walk that names the node also learns its change signature (remote_signature.h) under the
// pass's master key; the entry keeps it, so that the pass does not look it up again.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "core/api/node.h"
#include "core/sync_engine/item_type.h"
#include "core/sync_engine/stored_node.h"

namespace vandu {

class RemoteEntry {
 public:
  // The first bytes of the node's signature digest (remote_signature.h).
  using Signature = std::array<std::uint8_t, 8>;

  RemoteEntry(const Node& node, ItemType type) : node_(node), is_dir_(type == ItemType::Folder) {}
  RemoteEntry(StoredNode node, ItemType type)
      : node_(std::move(node)), is_dir_(type == ItemType::Folder) {}
  RemoteEntry(StoredNode node, ItemType type, const Signature& signature)
      : node_(std::move(node)),
        is_dir_(type == ItemType::Folder),
        has_signature_(true),
        signature_(signature) {}

  const StoredNode& node() const { return node_; }
  bool is_dir() const { return is_dir_; }
  // The node's signature when the walk learned it; none for an entry made otherwise.
  const Signature* signature() const { return has_signature_ ? &signature_ : nullptr; }

  // The node and the folder flag; a signature known or not is the same entry.
  bool operator==(const RemoteEntry& other) const {
    return is_dir_ == other.is_dir_ && node_ == other.node_;
  }

 private:
  StoredNode node_;  // never empty
  bool is_dir_ = false;
  bool has_signature_ = false;
  Signature signature_{};
};

}  // namespace vandu
