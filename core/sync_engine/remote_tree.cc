#include "core/sync_engine/remote_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/crypto/unicode.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/item_errors.h"
#include "core/sync_engine/remote_signature.h"
#include "core/sync_engine/safe_name.h"
#include "platform/path_info.h"
#include "platform/try.h"

namespace vandu {
namespace {

bool is_note(const Node& node) {
  return node.type == "note";
}

bool is_folder(const StoredNode& node) {
  return node.is_folder();
}

struct NamedChild {
  const ChildList::SharedNode* shared;  // into the folder's listing
  std::string name;                     // as it stands locally
  std::string lower;
  RemoteEntry::Signature signature;

  const StoredNode& node() const { return *shared; }
};

// Gives every child a distinct local name: the Windows-safe name when its lower-case form is
// free, else "stem (n).ext" or "name (n)" with the smallest free n.
void assign_names(std::vector<NamedChild>& children) {
  std::sort(children.begin(), children.end(), [](const NamedChild& a, const NamedChild& b) {
    return a.lower != b.lower ? a.lower < b.lower : a.node().id() < b.node().id();
  });
  std::unordered_set<std::string> taken;
  for (NamedChild& child : children) {
    if (taken.insert(child.lower).second) {
      continue;
    }
    const std::size_t dot = child.name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    for (int n = 2;; ++n) {
      std::string candidate = has_extension ? fmt::format("{} ({}).{}", child.name.substr(0, dot),
                                                          n, child.name.substr(dot + 1))
                                            : fmt::format("{} ({})", child.name, n);
      std::string lower = lower_case(candidate);
      if (taken.insert(lower).second) {
        child.name = std::move(candidate);
        child.lower = std::move(lower);
        break;
      }
    }
  }
}

// One folder being walked: its listing (which the named children point into, so it is kept
// until they are all handled), its children in naming order and the next one to handle.
struct OpenFolder {
  const ChildList::SharedNode* self;  // none for the folder the walk starts at
  RemoteEntry::Signature signature;   // of `self`
  std::string path;
  ChildList listed;
  std::vector<NamedChild> children;
  std::size_t next = 0;
};

// A depth-first walk with its own stack of open folders. Each node costs the work of its own
// name and path, so the walk takes time linear in the nodes it lists.
class Walker {
 public:
  Walker(const ApiSession& session, const ChildrenLister& lister, const TreeFilters& filters,
         RemoteTree::Builder& tree, std::vector<SyncProblem>& problems)
      : session_(session), lister_(lister), filters_(filters), tree_(tree), problems_(problems) {}

  // How many nodes the listings handed out.
  std::size_t listed() const { return listed_; }

  std::expected<void, SyncError> walk(const std::optional<std::string>& parent_id,
                                      const std::string& parent_path) {
    if (parent_id) {
      visited_.insert(*parent_id);
    }
    VANDU_TRY_VOID(open(parent_id, parent_path, nullptr, {}));
    while (!open_.empty()) {
      OpenFolder& folder = open_.back();
      if (folder.next == folder.children.size()) {
        // A folder enters the tree once everything below it has been walked.
        if (folder.self != nullptr) {
          tree_.add(folder.path, RemoteEntry{*folder.self, ItemType::Folder, folder.signature});
        }
        open_.pop_back();
        continue;
      }
      const NamedChild& child = folder.children[folder.next++];
      const bool is_dir = is_folder(child.node());
      std::string path =
          folder.path.empty() ? child.name : fmt::format("{}/{}", folder.path, child.name);
      if (is_excluded(filters_.excluded, path) ||
          matches_ignore_rules(filters_.rules, path, is_dir)) {
        continue;
      }
      if (path.size() > filters_.max_path_bytes) {
        problems_.push_back(SyncProblem{std::move(path), std::string(kPathTooLongText)});
        continue;
      }
      if (!is_dir) {
        tree_.add(path, RemoteEntry{*child.shared, ItemType::File, child.signature});
        continue;
      }
      if (!visited_.emplace(child.node().id()).second) {
        continue;
      }
      // `folder` and `child` may move once the new folder is pushed.
      VANDU_TRY_VOID(
          open(std::string(child.node().id()), std::move(path), child.shared, child.signature));
    }
    return {};
  }

 private:
  // Lists a folder, names its children and pushes it onto the stack.
  std::expected<void, SyncError> open(const std::optional<std::string>& id, std::string path,
                                      const ChildList::SharedNode* self,
                                      const RemoteEntry::Signature& signature) {
    VANDU_TRY(ChildList listed, lister_(id));
    listed_ += listed.nodes().size();
    std::vector<NamedChild> children;
    children.reserve(listed.nodes().size());
    for (const ChildList::SharedNode& shared : listed.nodes()) {
      const StoredNode& node = shared;
      if (node.is_note() || node.deleted_at()) {
        continue;
      }
      RemoteEntry::Signature signature;
      auto opened = remote_name(session_, node, &signature);
      if (!opened) {
        return std::unexpected(SyncError::from_session(std::move(opened.error())));
      }
      if (opened->empty() || is_builtin_ignored(*opened)) {
        continue;
      }
      std::string name = windows_safe_name(*opened);
      std::string lower = lower_case(name);
      children.push_back(NamedChild{&shared, std::move(name), std::move(lower), signature});
    }
    assign_names(children);
    open_.push_back(
        OpenFolder{self, signature, std::move(path), std::move(listed), std::move(children)});
    return {};
  }

  const ApiSession& session_;
  const ChildrenLister& lister_;
  const TreeFilters& filters_;
  RemoteTree::Builder& tree_;
  std::vector<SyncProblem>& problems_;
  std::vector<OpenFolder> open_;
  std::unordered_set<std::string> visited_;  // folders walked or being walked
  std::size_t listed_ = 0;
};

// The nodes whose chain of parents never reaches the top nor a parent outside the set: it runs
// in a circle, through the node itself or through a folder above it. Each node is followed
// once, so this takes time linear in the node set.
std::unordered_set<std::string> nodes_in_parent_loops(const RemoteNodes& nodes) {
  enum class Chain : std::uint8_t { Followed, Ends, Loops };
  std::unordered_map<std::string_view, Chain> chains;
  chains.reserve(nodes.size());
  std::vector<std::string_view> way;
  std::unordered_set<std::string> looped;
  nodes.for_each([&](const StoredNode& start) {
    way.clear();
    Chain end = Chain::Ends;
    for (const StoredNode* at = &start;;) {
      auto [known, fresh] = chains.try_emplace(at->id(), Chain::Followed);
      if (!fresh) {
        // Met again on this way: a circle. Met on an earlier way: that way's answer.
        end = known->second == Chain::Followed ? Chain::Loops : known->second;
        break;
      }
      way.push_back(at->id());
      const std::optional<std::string_view> parent = at->parent_id();
      if (!parent || (at = nodes.find(*parent)) == nullptr) {
        break;
      }
    }
    for (const std::string_view id : way) {
      chains[id] = end;
      if (end == Chain::Loops) {
        looped.emplace(id);
      }
    }
  });
  return looped;
}

struct FeedPage {
  std::vector<Node> nodes;
  std::optional<std::vector<std::string>> purged;
  std::uint64_t cursor = 0;
  bool more = false;
};

[[nodiscard]] std::expected<FeedPage, SyncError> fetch_feed_page(const ApiSession& session,
                                                                 std::uint64_t since) {
  ApiCall call;
  call.path = "/api/v1/changes";
  call.query = {{"since", std::to_string(since)}};
  auto reply = call_json(session, call);
  if (!reply) {
    return std::unexpected(SyncError::from_api(std::move(reply.error())));
  }
  auto bad_shape = [](std::string text) {
    return std::unexpected(SyncError::from_api(ApiError::bad_shape(std::move(text))));
  };
  if (!reply->is_object()) {
    return bad_shape(fmt::format("invalid type: {}, expected a map", json_kind_name(*reply)));
  }
  FeedPage page;
  page.cursor = since;
  const auto nodes = reply->find("nodes");
  if (nodes == reply->end() || nodes->is_null()) {
    return bad_shape("missing field `nodes`");
  }
  if (!nodes->is_array()) {
    return bad_shape(fmt::format("invalid type: {}, expected a sequence", json_kind_name(*nodes)));
  }
  page.nodes.reserve(nodes->size());
  for (const Json& value : *nodes) {
    auto node = node_from_value(value);
    if (!node) {
      return bad_shape(node.error());
    }
    page.nodes.push_back(std::move(*node));
  }
  if (auto purged = reply->find("purged"); purged != reply->end() && purged->is_array()) {
    page.purged.emplace();
    for (const Json& id : *purged) {
      if (id.is_string()) {
        page.purged->push_back(id.get<std::string>());
      }
    }
  }
  if (auto cursor = reply->find("cursor"); cursor != reply->end()) {
    if (cursor->is_number_unsigned()) {
      page.cursor = cursor->get<std::uint64_t>();
    } else if (cursor->is_number_integer() && cursor->get<std::int64_t>() >= 0) {
      page.cursor = static_cast<std::uint64_t>(cursor->get<std::int64_t>());
    }
  }
  if (auto more = reply->find("more"); more != reply->end() && more->is_boolean()) {
    page.more = more->get<bool>();
  }
  return page;
}

// The account's change counter, of which the feed's cursor is a place: GET /api/v1/seq, or the
// `seq` of the account request from a server that does not answer that one.
[[nodiscard]] std::expected<std::uint64_t, SyncError> account_sequence(const ApiSession& session) {
  ApiCall call;
  call.path = "/api/v1/seq";
  auto reply = call_json(session, call);
  if (!reply && reply.error().is_server(404)) {
    reply = fetch_account(session);
  }
  if (!reply) {
    return std::unexpected(SyncError::from_api(std::move(reply.error())));
  }
  if (reply->is_object()) {
    if (auto seq = reply->find("seq"); seq != reply->end() && seq->is_number_unsigned()) {
      return seq->get<std::uint64_t>();
    }
  }
  return std::unexpected(SyncError::from_api(ApiError::bad_shape("missing seq")));
}

}  // namespace

ChildrenIndex::ChildrenIndex(const RemoteNodes& nodes) {
  nodes.for_each([this](const StoredNode& node) {
    by_parent_[node.parent_id().value_or(std::string_view())].push_back(node);
  });
  // The index lives through the whole walk: it keeps no room it does not use.
  for (auto& [parent, children] : by_parent_) {
    children.shrink_to_fit();
  }
}

ChildList::ChildList(std::vector<Node> owned) {
  owned_.reserve(owned.size());
  for (const Node& node : owned) {
    owned_.emplace_back(node);
  }
  nodes_ = owned_;
}

std::span<const ChildList::SharedNode> ChildrenIndex::children(
    const std::optional<std::string>& parent) const {
  auto it = by_parent_.find(parent ? std::string_view(*parent) : std::string_view());
  return it != by_parent_.end() ? std::span<const ChildList::SharedNode>(it->second)
                                : std::span<const ChildList::SharedNode>();
}

ChildrenLister index_lister(const ChildrenIndex& index) {
  return [&index](const std::optional<std::string>& parent) -> std::expected<ChildList, SyncError> {
    return ChildList(index.children(parent));
  };
}

ChildrenLister api_lister(const ApiSession& session) {
  return
      [&session](const std::optional<std::string>& parent) -> std::expected<ChildList, SyncError> {
        auto children = list_children(session, parent.value_or("root"));
        if (!children) {
          return std::unexpected(SyncError::from_api(std::move(children.error())));
        }
        return std::move(*children);
      };
}

std::size_t longest_relative_path(const std::filesystem::path& local_root) {
  // The whole path is the root, a '/' and the relative path.
  const std::size_t root = local_root.native().size() + 1;
  return root < platform::kMaxPathBytes ? platform::kMaxPathBytes - root : 0;
}

[[nodiscard]] std::expected<void, SyncError> walk_remote_tree(const ApiSession& session,
                                                              const ChildrenLister& lister,
                                                              const TreeFilters& filters,
                                                              RemoteTree& tree,
                                                              std::vector<SyncProblem>& problems) {
  RemoteTree::Builder walked(tree.size());
  for (const auto& [path, entry] : tree) {
    walked.add(path, entry);
  }
  Walker walker(session, lister, filters, walked, problems);
  auto done = walker.walk(std::nullopt, "");
  tree = std::move(walked).build();
  return done;
}

[[nodiscard]] std::expected<void, SyncError> walk_remote_tree(const ApiSession& session,
                                                              const ChildrenLister& lister,
                                                              const TreeFilters& filters,
                                                              RemoteTree& tree) {
  std::vector<SyncProblem> problems;
  return walk_remote_tree(session, lister, filters, tree, problems);
}

std::vector<SyncProblem> remote_problems(RemoteTreeUpdate& update, const BaseState& base) {
  std::vector<SyncProblem> problems = std::move(update.problems);
  update.problems.clear();
  if (update.looped_nodes.empty()) {
    return problems;
  }
  // The entries come in byte order, so a folder is named before anything inside it.
  std::unordered_set<std::string_view> kept;
  auto inside_kept = [&kept](std::string_view path) {
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (kept.contains(path.substr(0, slash))) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [path, entry] : base.entries) {
    if (update.looped_nodes.contains(entry.node_id.str()) && !inside_kept(path)) {
      kept.insert(path);
      problems.push_back(SyncProblem{path, std::string(kInsideItselfText)});
    }
  }
  return problems;
}

[[nodiscard]] std::expected<RemoteTreeUpdate, SyncError> update_remote_tree(
    const ApiSession& session, RemoteCache& cache, const TreeFilters& filters,
    const std::atomic<bool>* stop) {
  const std::uint64_t loaded_cursor = cache.cursor;
  RemoteTreeUpdate update;
  std::uint64_t since = cache.cursor;
  std::optional<std::uint64_t> sequence;  // the account's change counter, once the feed pages
  while (true) {
    if (stop != nullptr && stop->load()) {
      return std::unexpected(
          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
    }
    VANDU_TRY(FeedPage page, fetch_feed_page(session, since));
    if (!page.purged) {
      update.walked_listings = true;
      VANDU_TRY_VOID(
          walk_remote_tree(session, api_lister(session), filters, update.tree, update.problems));
      return update;
    }
    for (const Node& node : page.nodes) {
      if (node.deleted_at || is_note(node)) {
        cache.nodes.erase(node.id);
      } else {
        cache.nodes.insert_or_assign(StoredNode(node));
      }
    }
    for (const std::string& id : *page.purged) {
      cache.nodes.erase(id);
    }
    cache.cursor = page.cursor;
    if (!page.more) {
      break;
    }
    if (page.cursor <= since) {
      // Following such a feed would either loop for ever or leave the tree incomplete, and an
      // incomplete tree would make the pass take missing items as deleted.
      return std::unexpected(SyncError::from_api(
          ApiError::bad_shape("the change feed said more without moving its cursor")));
    }
    // More changes lie beyond the cursor, so it stands below the account's change counter. A
    // feed that pages past the counter (read again first, as changes may have come since) would
    // page for ever.
    if (!sequence || page.cursor > *sequence) {
      VANDU_TRY(sequence, account_sequence(session));
      if (page.cursor > *sequence) {
        return std::unexpected(SyncError::from_api(ApiError::bad_shape(
            fmt::format("the change feed paged past the account's changes (cursor {}, last "
                        "change {})",
                        page.cursor, *sequence))));
      }
    }
    since = page.cursor;
  }
  const ChildrenIndex index(cache.nodes);
  const ChildrenLister lister = index_lister(index);
  RemoteTree::Builder walked(cache.nodes.size());
  Walker walker(session, lister, filters, walked, update.problems);
  VANDU_TRY_VOID(walker.walk(std::nullopt, ""));
  update.tree = std::move(walked).build();
  // Only a node set that the walk did not list whole can hold a circle.
  if (walker.listed() < cache.nodes.size()) {
    update.looped_nodes = nodes_in_parent_loops(cache.nodes);
  }
  update.cache_changed = cache.cursor != loaded_cursor;
  return update;
}

}  // namespace vandu
