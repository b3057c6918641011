// Linear probing, at most seven slots in ten taken; a removal shifts the slots after it back
// into place, so that no slot is ever marked as deleted.
#include "core/sync_engine/node_set.h"

#include <algorithm>
#include <functional>

namespace vandu {
namespace {

std::size_t hash_of(std::string_view id) {
  return std::hash<std::string_view>{}(id);
}

}  // namespace

std::size_t NodeSet::slot_of(std::string_view id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash_of(id) & mask;; slot = (slot + 1) & mask) {
    if (!slots_[slot] || slots_[slot].id() == id) {
      return slot;
    }
  }
}

const StoredNode* NodeSet::find(std::string_view id) const {
  if (count_ == 0) {
    return nullptr;
  }
  const StoredNode& found = slots_[slot_of(id)];
  return found ? &found : nullptr;
}

void NodeSet::grow(std::size_t capacity) {
  std::vector<StoredNode> old = std::move(slots_);
  slots_ = std::vector<StoredNode>(capacity);
  for (StoredNode& node : old) {
    if (node) {
      const std::string_view id = node.id();
      slots_[slot_of(id)] = std::move(node);
    }
  }
}

void NodeSet::reserve(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(slots_.size(), 16);
  while (count * 10 > capacity * 7) {
    capacity *= 2;
  }
  if (capacity != slots_.size()) {
    grow(capacity);
  }
}

bool NodeSet::insert(StoredNode node) {
  reserve(count_ + 1);
  StoredNode& slot = slots_[slot_of(node.id())];
  if (slot) {
    return false;
  }
  slot = std::move(node);
  ++count_;
  return true;
}

void NodeSet::insert_or_assign(StoredNode node) {
  reserve(count_ + 1);
  StoredNode& slot = slots_[slot_of(node.id())];
  if (!slot) {
    ++count_;
  }
  slot = std::move(node);
}

bool NodeSet::erase(std::string_view id) {
  if (count_ == 0) {
    return false;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = slot_of(id);
  if (!slots_[hole]) {
    return false;
  }
  slots_[hole] = StoredNode();
  --count_;
  // Every node after the hole up to the next empty slot moves back into the hole when the hole
  // lies on its way from its own slot.
  for (std::size_t next = (hole + 1) & mask; slots_[next]; next = (next + 1) & mask) {
    const std::size_t home = hash_of(slots_[next].id()) & mask;
    const bool hole_on_the_way =
        hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (hole_on_the_way) {
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
  }
  return true;
}

void NodeSet::clear() {
  slots_.clear();
  count_ = 0;
}

std::vector<const StoredNode*> NodeSet::sorted() const {
  std::vector<const StoredNode*> nodes;
  nodes.reserve(count_);
  for_each([&nodes](const StoredNode& node) { nodes.push_back(&node); });
  std::sort(nodes.begin(), nodes.end(),
            [](const StoredNode* a, const StoredNode* b) { return a->id() < b->id(); });
  return nodes;
}

bool NodeSet::operator==(const NodeSet& other) const {
  if (count_ != other.count_) {
    return false;
  }
  for (const StoredNode& node : slots_) {
    if (node) {
      const StoredNode* there = other.find(node.id());
      if (there == nullptr || !(*there == node)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace vandu
