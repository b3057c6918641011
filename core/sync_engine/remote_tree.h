// The remote tree as local paths: the cached node set brought up to date from the change feed,
// then walked from the top, folder by folder, turning sealed names into Windows-safe names and
// leaving out what the user excluded or ignores.
//
// When the server's feed does not report purged ids, the feed is given up for the pass and the
// tree is walked through the server's folder listings instead.
//
// What the web holds but this computer cannot place is a problem, kept as it is on both sides:
// a path longer than the local file system takes, and a synced item that the feed now puts in a
// folder that lies inside itself.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/api/node.h"
#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/path_map.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/remote_entry.h"
#include "core/sync_engine/stored_node.h"
#include "core/sync_engine/sync_error.h"

namespace vandu {

// Relative path ('/'-separated, no leading or trailing '/') -> remote entry.
using RemoteTree = PathMap<RemoteEntry>;

// The children a lister hands out: borrowed from a shared node set that outlives the walk, or
// owned (a server's listing), so that listing from an index copies no node and the tree shares
// the nodes it lists. Moving keeps the nodes where they are; copying is refused, as a copy's
// view would refer to the original.
class ChildList {
 public:
  using SharedNode = StoredNode;

  ChildList() = default;
  // Owns the listed nodes (implicit, so a lister may return its vector as it is).
  ChildList(std::vector<Node> owned);  // NOLINT(google-explicit-constructor)
  // Borrows nodes that outlive the list.
  explicit ChildList(std::span<const SharedNode> borrowed) : nodes_(borrowed) {}
  ChildList(ChildList&&) = default;
  ChildList& operator=(ChildList&&) = default;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  // Never null.
  std::span<const SharedNode> nodes() const { return nodes_; }

 private:
  std::vector<SharedNode> owned_;
  std::span<const SharedNode> nodes_;  // owned_ or the borrowed node set
};

// The children of a folder (none: the top of the tree).
using ChildrenLister =
    std::function<std::expected<ChildList, SyncError>(const std::optional<std::string>&)>;

// A node set's children by parent id (the empty text for the top).
class ChildrenIndex {
 public:
  explicit ChildrenIndex(const RemoteNodes& nodes);
  // Shared with the node set; valid while the index lives.
  std::span<const ChildList::SharedNode> children(const std::optional<std::string>& parent) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Keyed by views of the nodes' own parent ids ("" for the top).
  std::unordered_map<std::string_view, std::vector<ChildList::SharedNode>, TextHash,
                     std::equal_to<>>
      by_parent_;
};

// Answers from the index; never fails. The index must outlive the lister.
ChildrenLister index_lister(const ChildrenIndex& index);
// Answers from the server's folder listing (the top is "root"); failures are SyncError Api.
ChildrenLister api_lister(const ApiSession& session);

struct TreeFilters {
  std::span<const std::string> excluded;
  std::span<const IgnoreRule> rules;
  // The longest relative path that fits the local file system below the synced folder
  // (longest_relative_path); a longer one is a problem, and nothing below it is walked.
  std::size_t max_path_bytes = std::numeric_limits<std::size_t>::max();
};

// The longest relative path whose whole path below `local_root` the local file system takes.
std::size_t longest_relative_path(const std::filesystem::path& local_root);

// Walks the tree from the top into `tree`, depth first on a stack of its own rather than by
// recursion, so that however deep the web's folders go they cost memory for the folders being
// walked and never the thread's stack. A folder is walked once, where it is first met: a server
// that lists a folder inside itself, or in two places, adds nothing for the second listing.
// Nodes reported as deleted are left out. A path longer than `filters.max_path_bytes` goes to
// `problems` with kPathTooLongText.
[[nodiscard]] std::expected<void, SyncError> walk_remote_tree(const ApiSession& session,
                                                              const ChildrenLister& lister,
                                                              const TreeFilters& filters,
                                                              RemoteTree& tree,
                                                              std::vector<SyncProblem>& problems);
// The same for a walk without a path limit, which has no problems to report.
[[nodiscard]] std::expected<void, SyncError> walk_remote_tree(const ApiSession& session,
                                                              const ChildrenLister& lister,
                                                              const TreeFilters& filters,
                                                              RemoteTree& tree);

// The problem of a synced item that the web now holds in a folder that lies inside itself.
inline constexpr std::string_view kInsideItselfText =
    "On the web this item is in a folder that lies inside itself; it is left as it is here until "
    "that is put right on the web";

struct RemoteTreeUpdate {
  RemoteTree tree;
  // Paths that cannot be synced as the web has them (too long here); each is kept as it is on
  // both sides, with everything below it.
  std::vector<SyncProblem> problems;
  // Nodes of the feed whose chain of parents runs in a circle (a folder inside itself, or
  // anything below one): no walk from the top reaches them, yet the web still holds them.
  std::unordered_set<std::string> looped_nodes;
  // The feed moved the cache's cursor: the caller saves the cache.
  bool cache_changed = false;
  // The feed gave no purged ids: the tree came from folder listings and the cache is stale.
  bool walked_listings = false;
};

// The problems of the remote tree for a pass that starts from `base`: the update's own, and one
// for each synced item whose node is among the looped nodes (only the topmost of a sub-tree),
// so that it is kept as it is on both sides instead of being taken as removed on the web.
std::vector<SyncProblem> remote_problems(RemoteTreeUpdate& update, const BaseState& base);

// Applies the change feed to `cache` (following `more` while the cursor grows) and builds the
// tree. A feed that says `more` without moving its cursor, or pages past the account's change
// counter, fails with BadShape instead of leaving a partial tree or paging for ever. Once `stop`
// is set no further page is asked for: the update ends with the session's Cancelled.
[[nodiscard]] std::expected<RemoteTreeUpdate, SyncError> update_remote_tree(
    const ApiSession& session, RemoteCache& cache, const TreeFilters& filters,
    const std::atomic<bool>* stop = nullptr);

}  // namespace vandu
