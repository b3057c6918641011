// Relative paths of the pass's maps as a tree: their order (every folder before what lies below
// it), their parent and last name, and carrying a path or a whole sub-tree of a map over to
// another place, which is how a rename or a move shows up in the pass's maps.
//
// Paths are '/'-joined names with no leading or trailing '/'; "" is the top of the synced
// folder. Comparisons are by bytes.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync_engine/path_map.h"

namespace vandu {

// Fewer '/' first, then byte order: a folder always sorts before everything below it.
bool compare_by_depth(std::string_view a, std::string_view b);

// True when `path` equals `folder` or begins with `folder` followed by '/'.
bool is_at_or_below(std::string_view path, std::string_view folder);

// The part before the last '/' ("" for a top-level item).
std::string_view parent_path(std::string_view path);

// The part after the last '/' (the whole path when there is none).
std::string_view last_segment(std::string_view path);

// `replacement` when `path` equals `old_path`; `replacement` followed by the rest of `path`
// when it lies below `old_path`; none otherwise.
std::optional<std::string> rebase_path(std::string_view path, std::string_view old_path,
                                       std::string_view replacement);

// Moves every entry of `map` at or below `old_path` to the same place below `new_path`, each
// replacing an entry already at its new key. The nodes themselves are moved, not copied; the
// cost is that of the moved entries, not of the whole map.
template <typename Value, typename Compare>
void rebase_entries(std::map<std::string, Value, Compare>& map, std::string_view old_path,
                    std::string_view new_path) {
  using Map = std::map<std::string, Value, Compare>;
  std::vector<typename Map::node_type> moved;
  if (auto at = map.find(std::string(old_path)); at != map.end()) {
    moved.push_back(map.extract(at));
  }
  const std::string below = std::string(old_path) + '/';
  auto it = map.lower_bound(below);
  while (it != map.end() && it->first.starts_with(below)) {
    moved.push_back(map.extract(it++));
  }
  for (auto& node : moved) {
    node.key() = *rebase_path(node.key(), old_path, new_path);
    if (auto taken = map.find(node.key()); taken != map.end()) {
      map.erase(taken);
    }
    map.insert(std::move(node));
  }
}

// The same for a path map (path_map.h).
template <typename Value>
void rebase_entries(PathMap<Value>& map, std::string_view old_path, std::string_view new_path) {
  map.rebase(old_path, new_path);
}

}  // namespace vandu
