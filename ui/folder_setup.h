// The folder set-up as the window holds it between frames: the folder on this computer, its mode,
// the remote folders left out, the remote folder tree as far as it has been listed, and a folder
// check whose warnings wait for the user. Also the `mount` requests built from it and from the
// service's saved choices.
//
// Each node of the tree has an id of its own: two remote folders may be listed under one name
// (and so one path), and a listing's answer goes to the node that asked for it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress/sync_mode.h"
#include "desktop/daemon_status.h"
#include "desktop/request.h"
#include "platform/environment.h"

namespace vandu::ui {

// One remote folder of the picker.
struct FolderNode {
  std::uint64_t id = 0;  // unique in the window; 0 is the top level, which has no node
  std::string name;      // as the service listed it
  std::string path;      // '/'-joined names from the top; a top-level folder's path is its name
  std::optional<std::string> error;                 // the last listing's error
  std::optional<std::vector<FolderNode>> children;  // none until listed; empty: no sub-folders
  bool expanded = false;
  bool loading = false;  // a listing is on its way
};

// A folder check that answered with warnings, with the folder and mode that were checked.
struct PendingCheck {
  std::vector<std::string> warnings;
  std::string local_folder;
  SyncMode mode = SyncMode::Sync;
  bool operator==(const PendingCheck&) const = default;
};

struct FolderSetup {
  std::string local_folder;
  SyncMode mode = SyncMode::Sync;
  bool upload_new_only = false;    // the backup-only sub-choice
  std::set<std::string> unticked;  // remote folder paths left out (sent as `excluded`)
  std::set<std::string> expanded;  // picker paths the user has opened
  std::optional<std::vector<FolderNode>> folder_tree;
  std::optional<std::string> root_error;  // the top-level listing's error
  bool root_requested = false;            // the top-level listing was asked for
  std::optional<PendingCheck> pending_check;
  bool confirm_stop = false;  // the stop-syncing confirmation is open

  // Drops the tree and what was asked of it, so that the picker lists the top level afresh.
  void forget_folder_tree();
  // The pending check while it is for the folder and mode as they are now; one for another
  // folder or mode is dropped.
  const PendingCheck* current_pending_check();
};

// The folder field's first value: "Vandu" in the user's profile folder; "" when the system names
// no profile folder.
std::string default_local_folder(const platform::Environment& env);

// The node at a '/'-joined path; none when a step is missing or not yet listed. Of two folders
// of one name, the first.
FolderNode* find_tree_node(std::vector<FolderNode>& tree, std::string_view path);

// The node with the id; none when it is no longer in the tree.
FolderNode* find_tree_node_by_id(std::vector<FolderNode>& tree, std::uint64_t id);

// `mount` for `local_folder` in `mode` with the set-up's other choices: in backup-only mode no
// folder is left out and the upload-new-only choice goes with it; in the other modes the
// unticked folders are left out and upload-new-only is off.
MountRequest mount_request(const FolderSetup& setup, std::string local_folder, SyncMode mode,
                           bool confirmed);

// `mount` of the folder the service has saved, in its saved mode with its saved choices,
// confirmed: what resuming the saved folder starts. None while no folder is saved.
std::optional<MountRequest> saved_mount_request(const DaemonStatus& status);

}  // namespace vandu::ui
