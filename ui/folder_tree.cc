// The picker's tree: ticks, opening and the rows in view.
#include "ui/folder_tree.h"

namespace vandu::ui {

namespace {

void add_rows(std::vector<FolderNode>& nodes, const std::set<std::string>& unticked, int depth,
              bool parent_left_out, std::vector<TreeRow>& rows) {
  for (FolderNode& node : nodes) {
    // Rows point into the tree, so they must be built again after nodes are added, moved or
    // dropped.
    rows.push_back({TreeRow::Kind::Folder, &node, depth, parent_left_out});
    if (!node.expanded) {
      continue;
    }
    // The order decides what shows: loading hides an old error, and an error hides children. An
    // open folder with none of these gets only its own row.
    if (node.loading) {
      rows.push_back({TreeRow::Kind::Loading, &node, depth, parent_left_out});
    } else if (node.error) {
      rows.push_back({TreeRow::Kind::Error, &node, depth, parent_left_out});
    } else if (node.children && node.children->empty()) {
      rows.push_back({TreeRow::Kind::NoSubfolders, &node, depth, parent_left_out});
    } else if (node.children) {
      // The flag passes down, so one unticked folder marks its whole subtree. With "A" unticked,
      // the row of "A" keeps false and can be ticked again, while "A/B" at depth 1 gets true.
      add_rows(*node.children, unticked, depth + 1, parent_left_out || unticked.contains(node.path),
               rows);
    }
  }
}

}  // namespace

void visible_tree_rows(std::vector<FolderNode>& tree, const std::set<std::string>& unticked,
                       std::vector<TreeRow>& rows) {
  rows.clear();
  add_rows(tree, unticked, 0, false, rows);
}

bool folder_ticked(const TreeRow& row, const std::set<std::string>& unticked) {
  return !row.parent_left_out && !unticked.contains(row.node->path);
}

void set_folder_ticked(std::set<std::string>& unticked, const std::string& path, bool ticked) {
  if (ticked) {
    unticked.erase(path);
    return;
  }
  // The slash keeps siblings out: "Photos/" matches "Photos/2020" but not "Photos2". As the set is
  // sorted, the paths with this prefix stand together, so the loop can stop at the first that
  // lacks it.
  const std::string below = path + "/";
  for (auto it = unticked.lower_bound(below); it != unticked.end() && it->starts_with(below);) {
    it = unticked.erase(it);
  }
  unticked.insert(path);
}

bool toggle_folder(FolderSetup& setup, FolderNode& node) {
  node.expanded = !node.expanded;
  if (!node.expanded) {
    setup.expanded.erase(node.path);
    return false;
  }
  setup.expanded.insert(node.path);
  // The loading check prevents a second request when a folder is closed and reopened before its
  // answer comes. A folder that still has no children after a failed listing passes on, so
  // reopening it tries again.
  if (node.children || node.loading) {
    return false;
  }
  node.loading = true;
  node.error.reset();
  return true;
}

}  // namespace vandu::ui
