/*
 * Keeps one account's nodes in memory, with an index of children by parent and one of completed
 * nodes by the number of their last change. Both indexes hold pointers into nodes_, so a node must
 * leave them before it is erased or its key changes. Requests are checked before anything is
 * altered; a change for the feed then takes the next value of seq_, and the observer, if set, is
 * told. The restore_ methods rebuild this state from records without telling the observer. Nothing
 * here locks: the request handlers call it under the context's mutex.
 */
#include "testserver/node_store.h"

#include <algorithm>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"

namespace vandu::testserver {
namespace {

// Random bytes per name; written as hex they give 32 characters.
constexpr std::size_t kIdBytes = 16;

std::string random_name() {
  return to_hex(random_bytes(kIdBytes));
}

Reply no_such_node() {
  return not_found("no such node");
}

Reply not_a_folder() {
  return error_reply(409, "not_a_folder", "the parent is not a folder");
}

// The key of a parent in the children index: the root's is empty, which no id is.
std::string_view parent_key(const std::optional<std::string>& parent) {
  return parent ? std::string_view(*parent) : std::string_view();
}

}  // namespace

void NodeStore::observe(StateObserver* observer, std::string owner) {
  observer_ = observer;
  owner_ = std::move(owner);
}

// Passes on the whole node, so it is called last, once the state, the record and its new number
// are in place.
void NodeStore::written(const ServerNode& node) {
  if (observer_ != nullptr) {
    observer_->node_written(owner_, node);
  }
}

const ServerNode* NodeStore::find(std::string_view id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

ServerNode* NodeStore::find(std::string_view id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<const ServerNode*> NodeStore::all() const {
  std::vector<const ServerNode*> out;
  out.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) {
    out.push_back(&node);
  }
  // nodes_ is ordered by id, which is random, so creation order has to be restored by sorting.
  std::sort(out.begin(), out.end(),
            [](const ServerNode* a, const ServerNode* b) { return a->created < b->created; });
  return out;
}

[[nodiscard]] std::expected<const ServerNode*, Reply> NodeStore::parent_folder(
    const std::optional<std::string>& parent) const {
  if (!parent) {
    // The root is a success whose value is null. Callers must test the expected itself for
    // failure, not the pointer in it.
    return nullptr;
  }
  const ServerNode* folder = find(*parent);
  // A trashed or unfinished node is answered like an unknown one, before its type is looked at.
  if (folder == nullptr || !folder->visible()) {
    return std::unexpected(not_found("no such folder"));
  }
  if (!folder->is_folder()) {
    return std::unexpected(not_a_folder());
  }
  return folder;
}

[[nodiscard]] std::expected<std::vector<const ServerNode*>, Reply> NodeStore::children(
    const std::optional<std::string>& parent) const {
  auto folder = parent_folder(parent);
  if (!folder) {
    return std::unexpected(std::move(folder).error());
  }
  std::vector<const ServerNode*> out;
  auto index = children_.find(parent_key(parent));
  // The index has no entry for a parent without children, so an empty folder ends up here and
  // gives an empty list.
  if (index == children_.end()) {
    return out;
  }
  for (const auto& [created, node] : index->second) {
    // The index also holds pending, staged and trashed nodes, which listings must leave out.
    if (node->visible()) {
      out.push_back(node);
    }
  }
  return out;
}

void NodeStore::index_child(ServerNode& node) {
  children_[std::string(parent_key(node.record.parent_id))].emplace(node.created, &node);
}

void NodeStore::unindex_child(const ServerNode& node) {
  auto index = children_.find(parent_key(node.record.parent_id));
  if (index == children_.end()) {
    return;
  }
  index->second.erase(node.created);
  // Empty entries are dropped, so the index does not gather a key for every folder that once had
  // children.
  if (index->second.empty()) {
    children_.erase(index);
  }
}

void NodeStore::unindex_change(const ServerNode& node) {
  auto entry = changed_.find(node.record.seq);
  // The number alone does not prove that the entry is this node's: pending and staged nodes are
  // not in the feed, and their number must not remove another node's entry.
  if (entry != changed_.end() && entry->second == &node) {
    changed_.erase(entry);
  }
}

// The index key comes from parent_id, so the node is taken out under the old parent before the
// field changes and put back under the new one.
void NodeStore::set_parent(ServerNode& node, std::optional<std::string> parent) {
  unindex_child(node);
  node.record.parent_id = std::move(parent);
  index_child(node);
}

// Leaves used_ alone, which replace relies on; forget is the variant that also gives the bytes
// back.
void NodeStore::erase(std::map<std::string, ServerNode, std::less<>>::iterator it) {
  unindex_child(it->second);
  unindex_change(it->second);
  nodes_.erase(it);
}

void NodeStore::stamp(ServerNode& node) {
  // Must come before the new number is set, since the old one is the key to remove. A node changed
  // at 5 while seq_ is 9 moves from key 5 to key 10, so the feed holds it once, at its latest
  // change.
  unindex_change(node);
  node.record.seq = ++seq_;
  // Unfinished uploads get a number but stay out of the feed, so callers set the state before they
  // stamp.
  if (node.state == NodeState::Complete) {
    changed_.emplace(node.record.seq, &node);
  }
}

ServerNode& NodeStore::insert(ServerNode node) {
  node.created = next_created_++;
  node.store = random_name();
  // Copied first, because the node that holds the id is moved from in the next statement.
  std::string id = node.record.id;
  // A std::map does not move its elements, so the pointers that the indexes take to `stored` stay
  // valid until it is erased.
  ServerNode& stored = nodes_.emplace(std::move(id), std::move(node)).first->second;
  index_child(stored);
  return stored;
}

[[nodiscard]] std::expected<Node, Reply> NodeStore::create_folder(
    const std::optional<std::string>& parent, std::string meta) {
  if (auto folder = parent_folder(parent); !folder) {
    return std::unexpected(std::move(folder).error());
  }
  ServerNode node;
  node.record.id = random_name();
  node.record.parent_id = parent;
  node.record.type = kFolderType;
  node.record.meta = std::move(meta);
  ServerNode& stored = insert(std::move(node));
  stamp(stored);
  written(stored);
  return stored.record;
}

[[nodiscard]] std::expected<std::string, Reply> NodeStore::create_file(NewFile file,
                                                                       std::uint64_t quota) {
  ServerNode node;
  node.record.id = random_name();
  node.record.parent_id = std::move(file.parent_id);
  node.record.type = kFileType;
  node.record.meta = std::move(file.meta);
  node.record.wrapped_key = std::move(file.wrapped_key);
  node.record.size = file.size;
  node.record.chunk_size = file.chunk_size;
  node.record.chunk_count = file.chunk_count;
  node.record.has_thumb = file.has_thumb;
  if (!chunk_layout_consistent(node.record)) {
    return std::unexpected(
        bad_request("`size`, `chunk_size` and `chunk_count` do not describe a chunked file"));
  }
  if (node.record.chunk_size > kMaxChunkSize) {
    return std::unexpected(bad_request("`chunk_size` is larger than the server takes"));
  }
  if (auto folder = parent_folder(node.record.parent_id); !folder) {
    return std::unexpected(std::move(folder).error());
  }
  if (file.replaces) {
    // The target is checked now and again in replace, as it may be trashed or purged while the
    // chunks are uploaded.
    const ServerNode* old = find(*file.replaces);
    if (old == nullptr || !old->visible() || !old->is_file()) {
      return std::unexpected(not_found("no such file to replace"));
    }
    node.state = NodeState::Staged;
    node.replaces = std::move(file.replaces);
  } else {
    node.state = NodeState::Pending;
  }
  // Testing the size first keeps the subtraction from wrapping below zero, and no sum is formed
  // that could overflow. With a quota of 100 and 70 in use, 30 bytes fit (70 > 70 is false) and 31
  // do not (70 > 69).
  if (file.size > quota || used_ > quota - file.size) {
    return std::unexpected(
        error_reply(403, "quota_exceeded", "the file does not fit in the account's storage"));
  }
  // The whole size is reserved before any chunk arrives. A staged upload counts on top of the file
  // it is to replace until replace or purge settles it.
  used_ += file.size;
  const ServerNode& stored = insert(std::move(node));
  // No stamp here: the upload stays out of the feed until complete or replace, but the observer
  // still learns of it.
  written(stored);
  return stored.record.id;
}

[[nodiscard]] std::expected<Node, Reply> NodeStore::complete(std::string_view id) {
  ServerNode* node = find(id);
  if (node == nullptr) {
    return std::unexpected(no_such_node());
  }
  switch (node->state) {
    case NodeState::Complete:
      // Completing twice succeeds and takes no new number, so a client can repeat a request whose
      // answer it lost.
      return node->record;
    case NodeState::Staged:
      return std::unexpected(error_reply(
          409, "staged", "this upload replaces another node and is committed by replace"));
    case NodeState::Pending:
      break;
  }
  if (!node->all_chunks_stored()) {
    return std::unexpected(error_reply(409, "missing_chunks", "not every chunk has been stored"));
  }
  // Set before stamp, which enters only complete nodes in the feed.
  node->state = NodeState::Complete;
  stamp(*node);
  written(*node);
  return node->record;
}

[[nodiscard]] std::expected<void, Reply> NodeStore::confirm_thumbnail(std::string_view id,
                                                                      std::uint64_t size) {
  ServerNode* node = find(id);
  if (node == nullptr || !node->visible() || !node->is_file()) {
    return std::unexpected(no_such_node());
  }
  // The length is set by thumbnail_stored, so the picture must be uploaded before it can be
  // confirmed.
  if (!node->thumb_size) {
    return std::unexpected(error_reply(400, "missing_thumb", "no thumbnail has been stored"));
  }
  if (*node->thumb_size != size) {
    return std::unexpected(
        error_reply(400, "bad_size", "the stored thumbnail does not have that size"));
  }
  node->record.has_thumb = true;
  stamp(*node);
  written(*node);
  return {};
}

[[nodiscard]] std::expected<Replaced, Reply> NodeStore::replace(std::string_view old_id,
                                                                std::uint64_t base_seq,
                                                                std::string_view from) {
  ServerNode* old = find(old_id);
  if (old == nullptr || !old->visible() || !old->is_file()) {
    return std::unexpected(no_such_node());
  }
  // Kept as an iterator because the staged node is erased below.
  auto staged_it = nodes_.find(from);
  if (staged_it == nodes_.end() || staged_it->second.state != NodeState::Staged ||
      staged_it->second.replaces != old->record.id) {
    return std::unexpected(
        error_reply(409, "not_staged", "`from` is not an upload staged for this node"));
  }
  ServerNode& staged = staged_it->second;
  if (!staged.all_chunks_stored()) {
    return std::unexpected(error_reply(409, "missing_chunks", "not every chunk has been stored"));
  }
  // The last check, so an unfit or incomplete `from` is reported even when the base is stale too.
  // Nothing has been altered up to this point.
  if (old->record.seq != base_seq) {
    return std::unexpected(error_reply(409, "conflict", "the node has changed since `base_seq`"));
  }
  // The new size was already counted by create_file. With an old file of 300 bytes and a staged
  // one of 500, used_ goes from 800 to 500.
  used_ -= old->record.size;
  Replaced result;
  // Must happen before the next line overwrites the store name; otherwise the old chunk files
  // could no longer be found for deletion.
  result.old_files = take_stored_files(*old);
  // The staged chunks stay where they are on disk; the old node takes over their store name and
  // keeps its own id, parent and place in the creation order.
  old->store = std::move(staged.store);
  old->record.meta = std::move(staged.record.meta);
  old->record.wrapped_key = std::move(staged.record.wrapped_key);
  old->record.size = staged.record.size;
  old->record.chunk_size = staged.record.chunk_size;
  old->record.chunk_count = staged.record.chunk_count;
  // The thumbnail belonged to the old contents, so the new ones start without any.
  old->record.has_thumb = false;
  old->stored_chunks = std::move(staged.stored_chunks);
  old->thumb_size.reset();
  // Copied because erase destroys the key, and with it everything `staged` refers to.
  const std::string staged_id = staged_it->first;
  // Not forget: the staged size must stay counted, as those bytes now belong to the old node.
  erase(staged_it);
  stamp(*old);
  if (observer_ != nullptr) {
    observer_->node_dropped(owner_, staged_id);
  }
  written(*old);
  // Copied after stamp, so the reply carries the number the client needs as its next `base_seq`.
  result.node = old->record;
  return result;
}

[[nodiscard]] std::expected<Node, Reply> NodeStore::update(std::string_view id,
                                                           const NodeUpdate& update) {
  ServerNode* node = find(id);
  if (node == nullptr || !node->visible()) {
    return std::unexpected(no_such_node());
  }
  if (update.parent_id) {
    // Also run for a move to the root, where it yields null and the walk below has nothing to do.
    auto folder = parent_folder(*update.parent_id);
    if (!folder) {
      return std::unexpected(std::move(folder).error());
    }
    // The new parent must not be the node itself or lie below it. Visible nodes form a tree,
    // so the walk up ends at the root; the bound only guards against a broken store.
    const ServerNode* above = *folder;
    for (std::size_t steps = 0; above != nullptr && steps <= nodes_.size(); ++steps) {
      if (above == node) {
        return std::unexpected(
            error_reply(409, "cycle", "a folder cannot be moved into itself or below itself"));
      }
      above = above->record.parent_id ? find(*above->record.parent_id) : nullptr;
    }
  }
  // An empty update is answered with the node as it stands and adds nothing to the feed.
  if (!update.meta && !update.parent_id) {
    return node->record;
  }
  if (update.meta) {
    node->record.meta = *update.meta;
  }
  if (update.parent_id) {
    set_parent(*node, *update.parent_id);
  }
  stamp(*node);
  written(*node);
  return node->record;
}

// Lists the node and everything below it, level by level, whatever the state of the nodes. `out`
// is both result and work queue.
std::vector<ServerNode*> NodeStore::subtree(ServerNode& top) {
  std::vector<ServerNode*> out = {&top};
  // Goes by index because push_back may reallocate the vector and would invalidate iterators.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto index = children_.find(out[i]->record.id);
    if (index == children_.end()) {
      continue;
    }
    // Each folder's children by id, the order in which their changes are numbered.
    const std::size_t first = out.size();
    for (const auto& [created, child] : index->second) {
      out.push_back(child);
    }
    // Sorts only the children just added, from `first` on; entries before it are already in their
    // final order.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const ServerNode* a, const ServerNode* b) { return a->record.id < b->record.id; });
  }
  return out;
}

[[nodiscard]] std::expected<void, Reply> NodeStore::trash(const std::vector<std::string>& ids,
                                                          const std::string& when) {
  // Every id is looked up before any node is touched, so one unknown id leaves the whole request
  // without effect.
  std::vector<ServerNode*> tops;
  for (const std::string& id : ids) {
    ServerNode* node = find(id);
    if (node == nullptr || node->state != NodeState::Complete) {
      return std::unexpected(no_such_node());
    }
    tops.push_back(node);
  }
  for (ServerNode* top : tops) {
    for (ServerNode* node : subtree(*top)) {
      // Nodes trashed earlier keep their time and number, which also makes an id given twice
      // harmless. Their children are still visited, as subtree lists them separately.
      if (node->trashed()) {
        continue;
      }
      node->record.deleted_at = when;
      // An unfinished upload below a trashed folder is marked too, but it is not in the feed and
      // needs no number.
      if (node->state == NodeState::Complete) {
        stamp(*node);
      }
      written(*node);
    }
  }
  return {};
}

// `id` must not refer to the node's own string, since it is still read after the node has been
// erased.
void NodeStore::remove(const std::string& id, std::vector<StoredFiles>& removed) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    return;
  }
  removed.push_back(take_stored_files(it->second));
  forget(it);
  // Each purge takes a number of its own, so purged_ stays in ascending order, which the search in
  // changes needs.
  purged_.emplace_back(++seq_, id);
  if (observer_ != nullptr) {
    observer_->node_purged(owner_, id, seq_);
  }
}

void NodeStore::forget(std::map<std::string, ServerNode, std::less<>>::iterator it) {
  // Pending and staged files count as well, because create_file reserved their size.
  if (it->second.is_file()) {
    used_ -= it->second.record.size;
  }
  erase(it);
}

std::vector<StoredFiles> NodeStore::purge(const std::vector<std::string>& ids) {
  std::vector<StoredFiles> removed;
  for (const std::string& id : ids) {
    ServerNode* top = find(id);
    // Covers unknown ids and repeated ones, and also a node that went with a folder earlier in the
    // list.
    if (top == nullptr) {
      continue;
    }
    // The ids are copied first, since removing nodes invalidates the pointers from subtree.
    // Parents go before their children, which works because the children index is keyed by id and
    // not by the parent node.
    std::vector<std::string> doomed;
    for (const ServerNode* node : subtree(*top)) {
      doomed.push_back(node->record.id);
    }
    for (const std::string& doomed_id : doomed) {
      remove(doomed_id, removed);
    }
  }
  return removed;
}

std::vector<StoredFiles> NodeStore::clear() {
  std::vector<StoredFiles> removed;
  for (auto& [id, node] : nodes_) {
    removed.push_back(take_stored_files(node));
  }
  nodes_.clear();
  children_.clear();
  changed_.clear();
  purged_.clear();
  used_ = 0;
  // The counter goes on rising instead of starting again, so numbers that clients already hold are
  // not given out twice.
  ++seq_;
  if (observer_ != nullptr) {
    observer_->nodes_cleared(owner_, seq_);
  }
  return removed;
}

void NodeStore::chunk_stored(ServerNode& node, std::uint64_t index) {
  // insert reports whether the index was new, so a chunk uploaded again is not reported a second
  // time. The range is not checked here: `index` must be below chunk_count, because
  // all_chunks_stored compares only counts.
  if (node.stored_chunks.insert(index).second && observer_ != nullptr) {
    observer_->chunk_stored(owner_, node.record.id, index);
  }
}

void NodeStore::thumbnail_stored(ServerNode& node, std::uint64_t size) {
  node.thumb_size = size;
  written(node);
}

bool NodeStore::restore_node(ServerNode node) {
  // A later record of the same id takes the place of the earlier one. Forgetting that first
  // returns its bytes and keeps its own index entries from counting as clashes below.
  if (auto it = nodes_.find(node.record.id); it != nodes_.end()) {
    forget(it);
  }
  // Two complete nodes cannot share a number: emplace would keep the first entry, and the second
  // node would be missing from the feed.
  if (node.state == NodeState::Complete && changed_.contains(node.record.seq)) {
    return false;
  }
  auto index = children_.find(parent_key(node.record.parent_id));
  if (index != children_.end() && index->second.contains(node.created)) {
    return false;
  }
  seq_ = std::max(seq_, node.record.seq);
  // The next node created must come after every restored one: a record with `created` 7 raises the
  // counter to at least 8.
  next_created_ = std::max(next_created_, node.created + 1);
  if (node.is_file()) {
    used_ += node.record.size;
  }
  std::string id = node.record.id;
  ServerNode& stored = nodes_.emplace(std::move(id), std::move(node)).first->second;
  index_child(stored);
  if (stored.state == NodeState::Complete) {
    changed_.emplace(stored.record.seq, &stored);
  }
  return true;
}

bool NodeStore::restore_chunk(std::string_view id, std::uint64_t index) {
  ServerNode* node = find(id);
  // Completeness is judged by the number of stored chunks alone, so with a chunk_count of 3 a
  // stray index 7 would pass for a missing chunk. A repeated index is accepted and changes
  // nothing.
  if (node == nullptr || index >= node->record.chunk_count) {
    return false;
  }
  node->stored_chunks.insert(index);
  return true;
}

bool NodeStore::restore_drop(std::string_view id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    return false;
  }
  // Leaves no purge entry and takes no number, matching what replace does with the staged upload.
  forget(it);
  return true;
}

bool NodeStore::restore_purge_entry(std::string_view id, std::uint64_t seq) {
  // Only strictly rising numbers are accepted, to keep the list searchable by bisection. The node
  // itself is not removed here.
  if (!purged_.empty() && purged_.back().first >= seq) {
    return false;
  }
  purged_.emplace_back(seq, std::string(id));
  seq_ = std::max(seq_, seq);
  return true;
}

void NodeStore::restore_clear(std::uint64_t seq) {
  nodes_.clear();
  children_.clear();
  changed_.clear();
  purged_.clear();
  used_ = 0;
  // Never lowered, even if the record carries a smaller number than one already seen.
  seq_ = std::max(seq_, seq);
}

void NodeStore::restore_counter(std::uint64_t seq) {
  // Covers numbers that no restored record carries any more, so that they are not given out again.
  seq_ = std::max(seq_, seq);
}

ChangePage NodeStore::changes(std::uint64_t since, std::size_t page_size) const {
  ChangePage page;
  page.cursor = seq_;
  // A page of zero nodes would leave page.nodes empty, and the back() below needs an element.
  page_size = std::max<std::size_t>(page_size, 1);
  auto next = changed_.upper_bound(since);
  for (; next != changed_.end() && page.nodes.size() < page_size; ++next) {
    page.nodes.push_back(next->second);
  }
  if (next != changed_.end()) {
    // The cursor stops at the last node sent. With changes at 6, 8 and 11, `since` 5 and a page
    // size of 2, the page holds 6 and 8 and the next request continues from 8.
    page.cursor = page.nodes.back()->record.seq;
    page.more = true;
  }
  auto first =
      std::upper_bound(purged_.begin(), purged_.end(), since,
                       [](std::uint64_t seq, const auto& entry) { return seq < entry.first; });
  // Purges beyond the cursor wait for a later page. In the example above a purge at 7 is sent now
  // and one at 9 next time; sending by cursor means none is skipped or repeated.
  for (auto it = first; it != purged_.end() && it->first <= page.cursor; ++it) {
    page.purged.push_back(it->second);
  }
  return page;
}

}  // namespace vandu::testserver
