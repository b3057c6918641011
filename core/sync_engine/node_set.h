// The remote cache's nodes by id: one slot per node in an open-addressed table (the id is the
// node's own, so the set holds no second copy of it). Order is the table's; sorted() gives the
// nodes by id, as the cache file lists them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/sync_engine/stored_node.h"

namespace vandu {

class NodeSet {
 public:
  NodeSet() = default;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The node with this id, or null.
  const StoredNode* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }

  // Adds `node` unless a node with its id is there already; false then.
  bool insert(StoredNode node);
  // Adds `node`, replacing the node with its id.
  void insert_or_assign(StoredNode node);
  // Removes the node with this id; false when there was none.
  bool erase(std::string_view id);
  void clear();
  // Room for `count` nodes without growing.
  void reserve(std::size_t count);

  // Every node, in the table's order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const StoredNode& node : slots_) {
      if (node) {
        visit(node);
      }
    }
  }
  // Every node, by id in byte order.
  std::vector<const StoredNode*> sorted() const;

  // The same ids with equal nodes.
  bool operator==(const NodeSet& other) const;

 private:
  std::size_t slot_of(std::string_view id) const;
  void grow(std::size_t capacity);

  std::vector<StoredNode> slots_;  // a power of two, empty slots hold no node
  std::size_t count_ = 0;
};

}  // namespace vandu
