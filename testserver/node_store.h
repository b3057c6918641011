// One account's files and folders, with the account's change counter.
//
// The counter is shared by /seq, /me, every node's `seq` and the change-feed cursor. Every
// change that a client can see (a folder created, an upload completed, a rename or move, a
// thumbnail confirmed, a replace, a node trashed or purged) steps it once per node touched and
// stamps that node with the new value, so that no two nodes or purges share a number and the
// feed can be paged at any node.
//
// Pending and staged uploads are invisible: they are neither listed nor in the feed. The quota
// counts the stored size of every file node that has not been purged, in any state.
//
// Two indexes are kept in step with every change, so that large accounts stay quick: every node
// by its parent in creation order (a listing costs the folder's children, a subtree its own
// size), and every complete node by its seq (a feed page costs its own length).
//
// Every change is reported to the state observer (state_observer.h) as it is made; at start-up
// the store is rebuilt from those reports by the restore functions, which report nothing.
//
// Errors come back as ready replies. Not thread-safe: the server guards every account's store
// with its state mutex; files on disk are left to the caller, who gets the stored files to
// delete back from the operations that remove nodes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testserver/node_record.h"
#include "testserver/reply.h"
#include "testserver/state_observer.h"

namespace vandu::testserver {

// The body of a file creation.
struct NewFile {
  std::optional<std::string> parent_id;
  std::string meta;
  std::string wrapped_key;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t size = 0;
  bool has_thumb = false;
  std::optional<std::string> replaces;
};

// A rename and/or move; an absent field is left as it is.
struct NodeUpdate {
  std::optional<std::string> meta;
  // Present: move; the inner value is the new parent, none for the root.
  std::optional<std::optional<std::string>> parent_id;
};

struct Replaced {
  Node node;
  StoredFiles old_files;  // the replaced contents, to delete
};

// The nodes point into the store: valid while the state mutex is held.
struct ChangePage {
  std::vector<const ServerNode*> nodes;
  std::vector<std::string> purged;
  std::uint64_t cursor = 0;
  bool more = false;
};

class NodeStore {
 public:
  // Every change from now on is reported to `observer` (null: to nobody) as a change of the
  // account `owner`.
  void observe(StateObserver* observer, std::string owner);

  std::uint64_t seq() const { return seq_; }
  // Stored bytes of all file nodes that have not been purged.
  std::uint64_t used() const { return used_; }

  const ServerNode* find(std::string_view id) const;
  ServerNode* find(std::string_view id);
  // Every node in creation order.
  std::vector<const ServerNode*> all() const;

  // The visible children of a visible folder, or of the root when `parent` is none, in
  // creation order. 404 for an unknown or invisible folder, 409 for a file.
  [[nodiscard]] std::expected<std::vector<const ServerNode*>, Reply> children(
      const std::optional<std::string>& parent) const;

  [[nodiscard]] std::expected<Node, Reply> create_folder(const std::optional<std::string>& parent,
                                                         std::string meta);
  // A pending upload (staged when it replaces a node); its id.
  [[nodiscard]] std::expected<std::string, Reply> create_file(NewFile file, std::uint64_t quota);
  // Makes a pending upload visible once all its chunks are stored; a complete node comes back
  // as it is.
  [[nodiscard]] std::expected<Node, Reply> complete(std::string_view id);
  [[nodiscard]] std::expected<void, Reply> confirm_thumbnail(std::string_view id,
                                                             std::uint64_t size);
  // Commits the staged upload `from` over the visible file `old_id`, last seen at `base_seq`.
  [[nodiscard]] std::expected<Replaced, Reply> replace(std::string_view old_id,
                                                       std::uint64_t base_seq,
                                                       std::string_view from);
  [[nodiscard]] std::expected<Node, Reply> update(std::string_view id, const NodeUpdate& update);
  // Marks the nodes and everything below them as deleted at `when`; all ids must be known.
  [[nodiscard]] std::expected<void, Reply> trash(const std::vector<std::string>& ids,
                                                 const std::string& when);
  // Removes the nodes (in any state) with everything below them and records their ids as
  // purged; unknown ids are skipped. The stored files of the removed nodes.
  std::vector<StoredFiles> purge(const std::vector<std::string>& ids);
  // Forgets every node and purge record and steps the counter (a wipe). The stored files.
  std::vector<StoredFiles> clear();

  // Records that chunk `index` of the node, or its thumbnail of `size` bytes, is on disk.
  void chunk_stored(ServerNode& node, std::uint64_t index);
  void thumbnail_stored(ServerNode& node, std::uint64_t size);

  // Complete nodes (trashed or not) changed after `since`, in seq order, at most `page_size`
  // of them, and the ids purged up to the page's cursor.
  ChangePage changes(std::uint64_t since, std::size_t page_size) const;

  // (seq, id) of every purge, in seq order.
  const std::vector<std::pair<std::uint64_t, std::string>>& purged() const { return purged_; }

  // Rebuilding the store from the reported changes, in the order they were made. Each gives
  // false when the change does not fit the store as it stands, which only a damaged record
  // can cause.
  bool restore_node(ServerNode node);
  bool restore_chunk(std::string_view id, std::uint64_t index);
  bool restore_drop(std::string_view id);
  // A purge record; its node, if it was there, is dropped on its own.
  bool restore_purge_entry(std::string_view id, std::uint64_t seq);
  void restore_clear(std::uint64_t seq);
  // The counter stands at least at `seq`.
  void restore_counter(std::uint64_t seq);

 private:
  // Steps the counter and stamps the node with it.
  void stamp(ServerNode& node);
  // Reports the node as it is now.
  void written(const ServerNode& node);
  // Erases the node, keeping the used bytes in step.
  void forget(std::map<std::string, ServerNode, std::less<>>::iterator it);
  ServerNode& insert(ServerNode node);
  // The folder that new children of `parent` go into: null for the root.
  [[nodiscard]] std::expected<const ServerNode*, Reply> parent_folder(
      const std::optional<std::string>& parent) const;
  // The node and everything below it, parents first.
  std::vector<ServerNode*> subtree(ServerNode& top);
  void remove(const std::string& id, std::vector<StoredFiles>& removed);
  // Sets the node's parent, moving it between the children indexes.
  void set_parent(ServerNode& node, std::optional<std::string> parent);
  // The children index entry of the node, by its parent and creation order.
  void index_child(ServerNode& node);
  void unindex_child(const ServerNode& node);
  // Takes the node out of the feed index (before its seq changes or it goes).
  void unindex_change(const ServerNode& node);
  // Erases the node from the store and both indexes.
  void erase(std::map<std::string, ServerNode, std::less<>>::iterator it);

  using ChildIndex = std::map<std::uint64_t, ServerNode*>;  // by creation order

  StateObserver* observer_ = nullptr;
  std::string owner_;
  std::uint64_t seq_ = 0;
  std::uint64_t used_ = 0;
  std::uint64_t next_created_ = 0;
  std::map<std::string, ServerNode, std::less<>> nodes_;
  // The nodes (in any state) of each parent, by parent id; the root's under the empty id, which
  // no node has.
  std::map<std::string, ChildIndex, std::less<>> children_;
  // The complete nodes (trashed or not) by their seq, which no two of them share.
  std::map<std::uint64_t, ServerNode*> changed_;
  // (seq, id) of every purge, in seq order.
  std::vector<std::pair<std::uint64_t, std::string>> purged_;
};

}  // namespace vandu::testserver
