// The remote folder picker's tree as the user works it: which folders are ticked (a folder is
// left out when its path is unticked, and everything below a left-out folder goes with it),
// opening and closing a folder, and the rows the tree shows, flattened so that only the rows in
// sight need drawing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ui/folder_setup.h"

namespace vandu::ui {

struct TreeRow {
  enum class Kind {
    Folder,        // the folder's own row: its expander and tick box
    Loading,       // "Loading..." under an open folder
    Error,         // the open folder's listing error
    NoSubfolders,  // "No subfolders" under an open folder that has none
  };
  Kind kind = Kind::Folder;
  FolderNode* node = nullptr;  // the folder, or the open folder that the line stands under
  int depth = 0;               // the folder's depth; 0 at the top level
  // Folder: a folder above it is left out, so its box shows unticked and cannot be changed.
  bool parent_left_out = false;
};

// The rows of the tree from the top, into `rows` (emptied first): each folder, and under each
// open one its state line or its children.
void visible_tree_rows(std::vector<FolderNode>& tree, const std::set<std::string>& unticked,
                       std::vector<TreeRow>& rows);

// Whether a folder's box shows ticked.
bool folder_ticked(const TreeRow& row, const std::set<std::string>& unticked);

// Ticking a folder takes it off the unticked set; unticking puts it there in place of any
// folder below it, which the folder now leaves out with itself.
void set_folder_ticked(std::set<std::string>& unticked, const std::string& path, bool ticked);

// Opens a closed folder or closes an open one, keeping the set of opened paths. True when the
// folder is now open and has never been listed: it is then marked as loading and its listing
// is the caller's to request.
bool toggle_folder(FolderSetup& setup, FolderNode& node);

}  // namespace vandu::ui
