// One item of the remote tree: the node as the server lists it and whether it is a folder
// (exactly when its type is "folder"). The remote tree maps relative paths to these.
//
// The node is shared, not copied: the tree and the cached node set it was built from hold the
// same stored node (stored_node.h), so a tree of many items costs little beyond its paths.
#pragma once

#include <utility>

#include "core/api/node.h"
#include "core/sync_engine/item_type.h"
#include "core/sync_engine/stored_node.h"

namespace vandu {

class RemoteEntry {
 public:
  RemoteEntry(const Node& node, ItemType type) : node_(node), is_dir_(type == ItemType::Folder) {}
  RemoteEntry(StoredNode node, ItemType type)
      : node_(std::move(node)), is_dir_(type == ItemType::Folder) {}

  const StoredNode& node() const { return node_; }
  bool is_dir() const { return is_dir_; }

  bool operator==(const RemoteEntry& other) const {
    return is_dir_ == other.is_dir_ && node_ == other.node_;
  }

 private:
  StoredNode node_;  // never empty
  bool is_dir_ = false;
};

}  // namespace vandu
