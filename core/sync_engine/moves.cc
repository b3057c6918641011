#include "core/sync_engine/moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/bytes.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/progress/progress.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "platform/try.h"

namespace vandu {
namespace {

// A later round may find a move that an earlier one made possible (an item that had to wait
// until another moved out of its way, or one that moved out of a folder that moved itself).
constexpr int kRemoteMoveRounds = 3;

// Folders created on the way to a moved item, under the umask, as downloads create them.
constexpr std::uint32_t kFolderMode = 0777;

// A remote file's time may differ from the local one by this much and still describe it.
constexpr std::uint64_t kSameTimeToleranceMs = 2000;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Paths whose whole sub-trees are marked: a path is covered when it or one of its ancestors is
// in the set, which costs one look-up per level rather than one comparison per marked path.
class SubTrees {
 public:
  SubTrees() = default;
  template <typename Paths>
  explicit SubTrees(const Paths& paths) {
    for (const auto& path : paths) {
      insert(path);
    }
  }

  void insert(std::string_view path) { roots_.emplace(path); }

  bool covers(std::string_view path) const {
    if (roots_.empty()) {
      return false;
    }
    while (true) {
      if (roots_.contains(path)) {
        return true;
      }
      const std::size_t slash = path.rfind('/');
      if (slash == std::string_view::npos) {
        return false;
      }
      path = path.substr(0, slash);
    }
  }

 private:
  std::unordered_set<std::string, TextHash, std::equal_to<>> roots_;
};

SubTrees problem_subtrees(const std::vector<SyncProblem>& problems) {
  SubTrees trees;
  for (const SyncProblem& problem : problems) {
    trees.insert(problem.path);
  }
  return trees;
}

// Makes every folder of `folder` exist, one level at a time. Anything other than a real folder
// on the way (a file, a link) stops it: nothing is ever created through a link.
bool make_folders(platform::SyncRoot& root, std::string_view folder) {
  if (folder.empty()) {
    return true;
  }
  for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
    const std::string_view level = folder.substr(0, end);
    auto existing = root.metadata(level);
    if (existing) {
      if (existing->kind != platform::ItemKind::Folder) {
        return false;
      }
    } else if (existing.error().code != ENOENT || !root.create_folder(level, kFolderMode)) {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
  }
}

// Renames the local item of a web move into place. Only a new path that is certainly free is
// used (an unreadable one counts as taken), and the rename itself never replaces anything.
bool rename_locally(platform::SyncRoot& root, const PathMove& move) {
  auto existing = root.metadata(move.new_path);
  if (existing || existing.error().code != ENOENT) {
    return false;
  }
  const std::string_view new_parent = parent_path(move.new_path);
  if (!make_folders(root, new_parent) ||
      !root.rename(move.old_path, move.new_path, platform::RenameMode::NoReplace)) {
    return false;
  }
  // The state file will record the new path; make the rename as durable as that record.
  (void)root.sync_folder(new_parent);
  if (const std::string_view old_parent = parent_path(move.old_path); old_parent != new_parent) {
    (void)root.sync_folder(old_parent);
  }
  return true;
}

// True when carrying a web move to `new_path` would bring back a synced folder above it that is
// gone here: the user moved or deleted that folder, and the reconciliation settles what lay in
// it rather than a rename that recreates it behind the scan's back.
bool recreates_synced_folder(const BaseState& base, const LocalScan& scan,
                             std::string_view new_path) {
  for (std::string_view folder = parent_path(new_path); !folder.empty();
       folder = parent_path(folder)) {
    auto entry = base.entries.find(std::string(folder));
    if (entry != base.entries.end() && entry->second.is_dir && !scan.contains(entry->first)) {
      return true;
    }
  }
  return false;
}

// |a - b| without overflow.
std::uint64_t time_distance_ms(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// After a web move: the entry takes the node's new signature when the node still describes the
// local item. A file whose remote size or time no longer match keeps its old signature, so that
// reconciliation sees the remote change and brings the new contents down.
void refresh_moved_entry(const ApiSession& session, BaseEntry& entry, const RemoteEntry& remote) {
  if (!remote.is_dir()) {
    auto meta = decrypt_node_meta(session, remote.node().meta());
    if (!meta || meta->size != entry.local_size || meta->mtime <= 0 ||
        time_distance_ms(meta->mtime, entry.local_mtime_ms) > kSameTimeToleranceMs) {
      return;
    }
  }
  entry.remote_sig = meta_signature(session, remote.node());
  entry.remote_seq = remote.node().seq();
}

// The node's sealed metadata with its `name` replaced, written again in canonical form (compact,
// members in ascending key order).
[[nodiscard]] std::expected<std::string, SyncError> renamed_meta(const ApiSession& session,
                                                                 std::string_view sealed,
                                                                 std::string_view name) {
  auto plain = open_b64(session.master_key(), sealed);
  if (!plain) {
    return std::unexpected(SyncError::state("the item's metadata cannot be opened"));
  }
  auto value = parse_json(to_string(*plain));
  if (!value || !(value->is_object() || value->is_null())) {
    return std::unexpected(SyncError::state("the item's metadata is not an object"));
  }
  if (value->is_null()) {
    *value = Json::object();
  }
  (*value)["name"] = std::string(name);
  return seal_b64(session.master_key(), as_bytes(to_compact_text(*value)));
}

// One PATCH for a local move; gives the updated node.
[[nodiscard]] std::expected<Node, SyncError> send_local_move(const ApiSession& session,
                                                             PassSides& sides,
                                                             const PathMove& move) {
  auto at = sides.remote.find(move.old_path);
  if (at == sides.remote.end()) {
    return std::unexpected(SyncError::state(fmt::format("{}: not on the web", move.old_path)));
  }
  // A folder created on the way for an earlier move may already hold the new path.
  if (sides.remote.contains(move.new_path)) {
    return std::unexpected(
        SyncError::state(fmt::format("{}: already taken on the web", move.new_path)));
  }
  const Node node = at->second.node().to_node();
  VANDU_TRY(const std::optional<std::string> parent,
            create_remote_folder_chain(session, sides, std::string(parent_path(move.new_path))));
  std::optional<std::string> meta;
  if (last_segment(move.old_path) != last_segment(move.new_path)) {
    VANDU_TRY(meta, renamed_meta(session, node.meta, last_segment(move.new_path)));
  }
  std::optional<std::optional<std::string>> new_parent;
  if (parent_path(move.old_path) != parent_path(move.new_path)) {
    new_parent = parent;
  }
  auto updated = update_node(session, node.id, meta, new_parent);
  if (!updated) {
    return std::unexpected(SyncError::from_api(std::move(updated).error()));
  }
  return std::move(*updated);
}

// The candidate pairs of the folder phase: which new local folders hold which synced items,
// looked up by the item's path relative to the folder. A folder target's score is found by one
// hash look-up per descendant of the source instead of one per descendant and target.
class FolderTargets {
 public:
  explicit FolderTargets(std::span<const LocalScan::value_type* const> targets) {
    for (const auto* target : targets) {
      if (target->second.is_dir) {
        index_of_.emplace(target->first, paths_.size());
        by_parent_[parent_path(target->first)].push_back(paths_.size());
        paths_.push_back(target->first);
      }
    }
    scores_.assign(paths_.size(), 0);
  }

  bool empty() const { return paths_.empty(); }
  std::string_view path(std::size_t target) const { return paths_[target]; }
  std::span<const std::size_t> in_folder(std::string_view parent) const {
    auto at = by_parent_.find(parent);
    return at == by_parent_.end() ? std::span<const std::size_t>() : at->second;
  }

  // For every local item below a folder target: (target, kind) under the item's relative path.
  void index_contents(const LocalScan& scan) {
    if (indexed_) {
      return;
    }
    indexed_ = true;
    contents_.reserve(scan.size());
    for (const auto& [path, item] : scan) {
      const std::string_view full = path;
      for (std::size_t slash = full.find('/'); slash != std::string_view::npos;
           slash = full.find('/', slash + 1)) {
        auto target = index_of_.find(full.substr(0, slash));
        if (target != index_of_.end()) {
          contents_[full.substr(slash + 1)].push_back({target->second, item.is_dir});
        }
      }
    }
  }

  // Adds one to every target holding an item of the kind at `relative`; gives the targets
  // whose score was 0 before into `touched`.
  void count(std::string_view relative, bool is_dir, std::vector<std::size_t>& touched) {
    auto found = contents_.find(relative);
    if (found == contents_.end()) {
      return;
    }
    for (const auto& [target, kind] : found->second) {
      if (kind == is_dir && scores_[target]++ == 0) {
        touched.push_back(target);
      }
    }
  }
  std::uint32_t score(std::size_t target) const { return scores_[target]; }
  void reset(std::span<const std::size_t> touched) {
    for (std::size_t target : touched) {
      scores_[target] = 0;
    }
  }

 private:
  struct Holder {
    std::size_t target;
    bool is_dir;
  };
  std::vector<std::string_view> paths_;  // views of the scan's keys
  std::unordered_map<std::string_view, std::size_t> index_of_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_parent_;
  std::unordered_map<std::string_view, std::vector<Holder>> contents_;
  std::vector<std::uint32_t> scores_;
  bool indexed_ = false;
};

// Keeps the highest score seen; two or more targets sharing it are a tie.
struct BestTarget {
  std::uint32_t score = 0;
  std::size_t target = 0;
  bool tie = false;

  void offer(std::size_t candidate, std::uint32_t candidate_score) {
    if (candidate_score > score) {
      score = candidate_score;
      target = candidate;
      tie = false;
    } else if (candidate_score > 0 && candidate_score == score) {
      tie = true;
    }
  }
};

bool has_items_below(const LocalScan& scan, std::string_view folder) {
  const std::string below = std::string(folder) + '/';
  auto next = scan.lower_bound(below);
  return next != scan.end() && next->first.starts_with(below);
}

// A vanished item that may have moved, with its depth for the sort.
struct Source {
  const std::string* path;
  const BaseEntry* entry;
  std::ptrdiff_t depth;
};

std::ptrdiff_t depth_of(std::string_view path) {
  return std::count(path.begin(), path.end(), '/');
}

using FileKey = std::pair<std::uint64_t, std::int64_t>;  // size, modification time

// The paths sharing one key: the first one and how many there are.
struct FileGroup {
  std::string_view first;
  std::size_t count = 0;
  void add(std::string_view path) {
    if (count++ == 0) {
      first = path;
    }
  }
};

// The search for the moves made locally: the vanished synced items and the new local items
// first, then the folders paired by what they hold, then the files paired by size and time.
class LocalMoveFinder {
 public:
  LocalMoveFinder(const ApiSession& session, const PassSides& sides,
                  const UnsettledChange& unsettled)
      : sides_(sides), problems_(sides.problem_paths), unsettled_(unsettled) {
    collect_sources(session);
    collect_targets();
  }

  std::vector<PathMove> find() {
    if (sources_.empty() || targets_.empty()) {
      return {};
    }
    pair_folders();
    pair_files();
    return std::move(moves_);
  }

 private:
  // Vanished base entries whose node is still where it was and unchanged, by depth then path
  // (the order of compare_by_depth, with each depth counted once).
  void collect_sources(const ApiSession& session) {
    LocalScan::Cursor here(sides_.scan);
    for (const auto& [path, entry] : sides_.loaded.entries) {
      // Only what the scan no longer has can be a source.
      if (here.find(path) == nullptr && !problems_.covers(path) &&
          is_local_move_source(session, sides_, entry, path)) {
        sources_.push_back({&path, &entry, depth_of(path)});
      }
    }
    std::sort(sources_.begin(), sources_.end(), [](const Source& a, const Source& b) {
      return a.depth != b.depth ? a.depth < b.depth : *a.path < *b.path;
    });
  }

  // Local items that are new on both sides.
  void collect_targets() {
    auto base = sides_.loaded.entries.begin();
    const auto base_end = sides_.loaded.entries.end();
    RemoteTree::Cursor there(sides_.remote);
    for (const auto& item : sides_.scan) {
      while (base != base_end && std::string_view(base->first) < item.first) {
        ++base;
      }
      const bool synced = base != base_end && base->first == item.first;
      if (!synced && there.find(item.first) == nullptr && !problems_.covers(item.first)) {
        targets_.push_back(&item);
      }
    }
  }

  // Each vanished folder goes to the new folder that holds most of its synced items, when that
  // is at least half of them and no other new folder holds as many.
  void pair_folders() {
    FolderTargets folders(targets_);
    std::unordered_map<std::string_view, std::size_t> folder_sources_in;
    for (const Source& source : sources_) {
      if (source.entry->is_dir) {
        ++folder_sources_in[parent_path(*source.path)];
      }
    }
    for (const Source& source : sources_) {
      if (folders.empty()) {
        break;
      }
      if (!source.entry->is_dir || carried_.covers(*source.path)) {
        continue;
      }
      const std::optional<std::size_t> target =
          best_folder_target(source, folders, folder_sources_in);
      if (!target) {
        continue;
      }
      const std::string_view path = folders.path(*target);
      claimed_.insert(path);
      carried_.insert(*source.path);
      moves_.push_back(PathMove{*source.path, std::string(path)});
    }
  }

  // The new folder that `source` moved to, if one stands out.
  std::optional<std::size_t> best_folder_target(
      const Source& source, FolderTargets& folders,
      std::unordered_map<std::string_view, std::size_t>& folder_sources_in) {
    const std::string below = *source.path + '/';
    BestTarget best;
    std::size_t descendants = 0;
    touched_.clear();
    for (auto it = sides_.loaded.entries.lower_bound(below);
         it != sides_.loaded.entries.end() && it->first.starts_with(below); ++it) {
      if (descendants++ == 0) {
        folders.index_contents(sides_.scan);
      }
      folders.count(std::string_view(it->first).substr(below.size()), it->second.is_dir, touched_);
    }
    if (descendants == 0) {
      // An empty folder has only its place to go by: one vanished and one new empty folder
      // side by side.
      const std::string_view parent = parent_path(*source.path);
      if (folder_sources_in[parent] != 1) {
        return std::nullopt;
      }
      for (std::size_t target : folders.in_folder(parent)) {
        if (!claimed_.covers(folders.path(target)) &&
            !has_items_below(sides_.scan, folders.path(target))) {
          best.offer(target, 1);
        }
      }
    } else {
      for (std::size_t target : touched_) {
        if (!claimed_.covers(folders.path(target))) {
          best.offer(target, folders.score(target));
        }
      }
      folders.reset(touched_);
    }
    if (best.score == 0 || best.tie || 2 * std::uint64_t{best.score} < descendants) {
      return std::nullopt;
    }
    return best.target;
  }

  // A vanished file goes to the new file of the same size and time when each is the only one
  // with them.
  void pair_files() {
    std::map<FileKey, FileGroup> vanished;
    for (const Source& source : sources_) {
      if (!source.entry->is_dir && !carried_.covers(*source.path)) {
        vanished[{source.entry->local_size, source.entry->local_mtime_ms}].add(*source.path);
      }
    }
    std::map<FileKey, FileGroup> appeared;
    for (const auto* target : targets_) {
      const LocalItem& item = target->second;
      if (!item.is_dir && !claimed_.covers(target->first)) {
        appeared[{item.size, item.mtime_ms}].add(target->first);
      }
    }
    for (const auto& [key, group] : vanished) {
      auto match = appeared.find(key);
      if (group.count == 1 && match != appeared.end() && match->second.count == 1) {
        moves_.push_back(PathMove{std::string(group.first), std::string(match->second.first)});
        paired_.insert(group.first);
        taken_.insert(match->second.first);
        appeared.erase(match);
      }
    }
    if (unsettled_) {
      pair_changed_files(appeared);
    }
    pair_renamed_files();
  }

  // A vanished file whose change was still settling, and the one new file that looks as that
  // change did: the file was changed, then renamed or moved.
  void pair_changed_files(const std::map<FileKey, FileGroup>& appeared) {
    std::map<FileKey, FileGroup> changed;
    for (const Source& source : sources_) {
      if (source.entry->is_dir || carried_.covers(*source.path) || paired_.contains(*source.path)) {
        continue;
      }
      if (const auto seen = unsettled_(*source.path)) {
        changed[*seen].add(*source.path);
      }
    }
    for (const auto& [key, group] : changed) {
      auto match = appeared.find(key);
      if (group.count == 1 && match != appeared.end() && match->second.count == 1) {
        moves_.push_back(PathMove{std::string(group.first), std::string(match->second.first)});
        paired_.insert(group.first);
        taken_.insert(match->second.first);
      }
    }
  }

  // A vanished file that the folder watcher saw renamed, and the new file it was renamed to: the
  // same file, changed too before any pass saw it, so that its size and time tell nothing.
  void pair_renamed_files() {
    if (sides_.renamed_here.empty()) {
      return;
    }
    std::set<std::string_view> vanished;
    for (const Source& source : sources_) {
      if (!source.entry->is_dir && !carried_.covers(*source.path) &&
          !paired_.contains(*source.path)) {
        vanished.insert(*source.path);
      }
    }
    std::set<std::string_view> appeared;
    for (const auto* target : targets_) {
      if (!target->second.is_dir && !claimed_.covers(target->first) &&
          !taken_.contains(target->first)) {
        appeared.insert(target->first);
      }
    }
    if (vanished.empty() || appeared.empty()) {
      return;
    }
    const auto is_synced_file = [this](std::string_view path) {
      auto entry = sides_.loaded.entries.find(std::string(path));
      return entry != sides_.loaded.entries.end() && !entry->second.is_dir;
    };
    for (const auto& [first, last] : follow_renames(sides_.renamed_here, is_synced_file)) {
      if (vanished.contains(first) && appeared.contains(last)) {
        moves_.push_back(PathMove{first, last});
      }
    }
  }

  const PassSides& sides_;
  const SubTrees problems_;
  const UnsettledChange& unsettled_;
  std::vector<Source> sources_;
  std::vector<const LocalScan::value_type*> targets_;
  SubTrees claimed_;                   // targets taken by a folder move, with everything below them
  SubTrees carried_;                   // sources moved with a folder, with everything below them
  std::set<std::string_view> paired_;  // files paired with a new file
  std::set<std::string_view> taken_;   // new files paired with a vanished one
  std::vector<std::size_t> touched_;
  std::vector<PathMove> moves_;
};

}  // namespace

NodePaths index_by_node_id(const RemoteTree& remote) {
  NodePaths by_id;
  by_id.reserve(remote.size());
  for (const auto& [path, entry] : remote) {
    by_id.emplace(entry.node().id(), path);
  }
  return by_id;
}

std::optional<PathMove> remote_move_candidate(const PassSides& sides, const NodePaths& by_id,
                                              const std::string& path, const BaseEntry& entry) {
  const RemoteTree& remote = sides.remote;
  const LocalScan& scan = sides.scan;
  if (auto here = remote.find(path);
      here != remote.end() && here->second.node().id() == entry.node_id) {
    return std::nullopt;
  }
  auto moved = by_id.find(entry.node_id.str());
  if (moved == by_id.end() || moved->second == path) {
    return std::nullopt;
  }
  const std::string& new_path = moved->second;
  auto local = scan.find(path);
  if (local == scan.end()) {
    return std::nullopt;
  }
  auto there = remote.find(new_path);
  if (there == remote.end() || there->second.is_dir() != entry.is_dir ||
      local->second.is_dir != entry.is_dir) {
    return std::nullopt;
  }
  if (scan.contains(new_path) || sides.loaded.entries.contains(new_path) ||
      is_at_or_below(new_path, path)) {
    return std::nullopt;
  }
  return PathMove{path, new_path};
}

void apply_remote_moves(const PassContext& pass, PassSides& sides, SyncSummary& summary) {
  BaseState& base = sides.loaded;
  if (pass.folder.mode == SyncMode::BackupOnly || base.entries.empty()) {
    return;
  }
  // Only an entry whose node is no longer at its own path can have moved, and the remote tree
  // does not change here: the paths of just those nodes are indexed, so that a pass without
  // moves indexes nothing. Both maps are in path order, so one walk along both finds them.
  std::unordered_set<std::string_view> displaced;
  auto at = sides.remote.begin();
  for (const auto& [path, entry] : base.entries) {
    while (at != sides.remote.end() && at->first < path) {
      ++at;
    }
    if (at == sides.remote.end() || at->first != path || at->second.node().id() != entry.node_id) {
      displaced.insert(entry.node_id);
    }
  }
  if (displaced.empty()) {
    return;
  }
  NodePaths by_id;
  for (const auto& [path, entry] : sides.remote) {
    if (displaced.contains(entry.node().id())) {
      by_id.emplace(entry.node().id(), path);
    }
  }
  const SubTrees problems = problem_subtrees(summary.problems);
  for (int round = 0; round < kRemoteMoveRounds; ++round) {
    std::vector<PathMove> pairs;
    for (const auto& [path, entry] : base.entries) {
      if (auto pair = remote_move_candidate(sides, by_id, path, entry)) {
        pairs.push_back(std::move(*pair));
      }
    }
    if (pairs.empty()) {
      return;
    }
    std::sort(pairs.begin(), pairs.end(), [](const PathMove& a, const PathMove& b) {
      return compare_by_depth(a.old_path, b.old_path);
    });
    SubTrees carried;
    for (const PathMove& move : pairs) {
      if (pass.stop_requested()) {
        return;
      }
      // Something below a folder that moved has moved with it.
      if (carried.covers(move.old_path) || problems.covers(move.old_path) ||
          problems.covers(move.new_path) ||
          recreates_synced_folder(base, sides.scan, move.new_path)) {
        continue;
      }
      if (!join_relative_path(pass.folder.local_path, move.old_path) ||
          !join_relative_path(pass.folder.local_path, move.new_path) ||
          !rename_locally(pass.root, move)) {
        continue;
      }
      rebase_entries(base.entries, move.old_path, move.new_path);
      rebase_entries(sides.scan, move.old_path, move.new_path);
      refresh_moved_entry(pass.session, base.entries.at(move.new_path),
                          sides.remote.at(move.new_path));
      pass.log(summary, ActivityKind::Moved, move.new_path,
               fmt::format("Renamed or moved on the web (was {})", move.old_path));
      carried.insert(move.old_path);
    }
  }
}

bool is_local_move_source(const ApiSession& session, const PassSides& sides, const BaseEntry& entry,
                          const std::string& path) {
  if (sides.scan.contains(path)) {
    return false;
  }
  auto at = sides.remote.find(path);
  return at != sides.remote.end() && at->second.node().id() == entry.node_id &&
         !remote_changed(session, &entry, &at->second);
}

std::vector<PathMove> find_local_moves(const ApiSession& session, const PassSides& sides,
                                       const UnsettledChange& unsettled) {
  return LocalMoveFinder(session, sides, unsettled).find();
}

void push_local_moves(const PassContext& pass, PassSides& sides, SyncSummary& summary) {
  if (pass.folder.mode == SyncMode::DownloadOnly) {
    return;
  }
  UnsettledChange unsettled;
  if (pass.control.settle) {
    unsettled = [&pass](const std::string& path) -> std::optional<FileKey> {
      const auto seen = pass.env.pending.unsettled_change(pass.folder.local_path, path);
      return seen ? std::optional(FileKey(seen->size, seen->mtime_ms)) : std::nullopt;
    };
  }
  for (const PathMove& move : find_local_moves(pass.session, sides, unsettled)) {
    if (pass.stop_requested()) {
      return;
    }
    const bool is_dir = sides.loaded.entries.at(move.old_path).is_dir;
    auto updated = send_local_move(pass.session, sides, move);
    if (!updated) {
      sides.problem_paths.push_back(move.old_path);
      sides.problem_paths.push_back(move.new_path);
      continue;
    }
    rebase_entries(sides.loaded.entries, move.old_path, move.new_path);
    rebase_entries(sides.remote, move.old_path, move.new_path);
    BaseEntry& entry = sides.loaded.entries.at(move.new_path);
    entry.remote_sig = meta_signature(pass.session, *updated);
    entry.remote_seq = updated->seq;
    sides.remote.insert_or_assign(move.new_path,
                                  RemoteEntry(std::move(*updated), item_type(is_dir)));
    pass.log(summary, ActivityKind::Moved, move.new_path,
             fmt::format("Renamed or moved here (was {}); renamed on the web too", move.old_path));
  }
}

[[nodiscard]] std::expected<std::optional<std::string>, SyncError> create_remote_folder_chain(
    const ApiSession& session, PassSides& sides, const std::string& folder_path) {
  if (folder_path.empty()) {
    return std::nullopt;
  }
  const auto not_a_folder = [&] {
    return std::unexpected(SyncError::state(fmt::format("{}: not a folder here", folder_path)));
  };
  if (auto at = sides.remote.find(folder_path); at != sides.remote.end()) {
    // A remote file here is never covered by a new folder of the same name.
    if (!at->second.is_dir()) {
      return not_a_folder();
    }
    return std::string(at->second.node().id());
  }
  auto local = sides.scan.find(folder_path);
  if (local == sides.scan.end() || !local->second.is_dir) {
    return not_a_folder();
  }
  VANDU_TRY(const std::optional<std::string> parent,
            create_remote_folder_chain(session, sides, std::string(parent_path(folder_path))));
  auto created = create_folder(session, parent, last_segment(folder_path));
  if (!created) {
    return std::unexpected(SyncError::from_session(std::move(created).error()));
  }
  sides.loaded.entries.insert_or_assign(folder_path,
                                        BaseEntry{
                                            .node_id = created->id,
                                            .is_dir = true,
                                            .remote_seq = created->seq,
                                            .remote_sig = meta_signature(session, *created),
                                            .local_mtime_ms = local->second.mtime_ms,
                                            .local_size = 0,
                                        });
  sides.remote.insert_or_assign(folder_path, RemoteEntry(*created, ItemType::Folder));
  return created->id;
}

}  // namespace vandu
