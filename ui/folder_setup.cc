// The folder set-up state.
#include "ui/folder_setup.h"

#include "platform/folders.h"

namespace vandu::ui {

// The ticks and the opened paths are kept, since both are held by path and not in the nodes. Any
// FolderNode pointer taken from the old tree is invalid afterwards.
void FolderSetup::forget_folder_tree() {
  folder_tree.reset();
  root_requested = false;
  root_error.reset();
}

const PendingCheck* FolderSetup::current_pending_check() {
  if (pending_check &&
      (pending_check->local_folder != local_folder || pending_check->mode != mode)) {
    // The drop is final: changing the folder and then changing it back does not bring the warnings
    // back. The pointer returned below refers to the member itself, so it must not be kept across
    // a change to `pending_check`.
    pending_check.reset();
  }
  return pending_check ? &*pending_check : nullptr;
}

std::string default_local_folder(const platform::Environment& env) {
  const auto profile = platform::user_profile_folder(env);
  // An empty result leaves the folder field blank, and can_start then keeps the start button off
  // until a folder is typed.
  return profile ? (*profile / "Vandu").string() : std::string();
}

FolderNode* find_tree_node(std::vector<FolderNode>& tree, std::string_view path) {
  std::vector<FolderNode>* level = &tree;
  FolderNode* node = nullptr;
  for (;;) {
    const std::size_t slash = path.find('/');
    // Without a slash, `slash` is npos and the whole rest is the name. "Photos/2020" is first
    // looked up as "Photos" at the top, then as "2020" among that folder's children.
    const std::string_view name = path.substr(0, slash);
    node = nullptr;
    for (FolderNode& candidate : *level) {
      if (candidate.name == name) {
        node = &candidate;
        break;
      }
    }
    // Covers both ends of the walk: a name that is missing gives null, and the last name of the
    // path gives its node.
    if (node == nullptr || slash == std::string_view::npos) {
      return node;
    }
    if (!node->children) {
      return nullptr;
    }
    level = &*node->children;
    path.remove_prefix(slash + 1);
  }
}

// Searches depth first, each folder before its children. The pointer leads into the vectors of the
// tree, so it holds only until the vector containing the node, or one above it, is changed; keep
// the id for longer use.
FolderNode* find_tree_node_by_id(std::vector<FolderNode>& tree, std::uint64_t id) {
  for (FolderNode& node : tree) {
    if (node.id == id) {
      return &node;
    }
    if (node.children) {
      if (FolderNode* found = find_tree_node_by_id(*node.children, id)) {
        return found;
      }
    }
  }
  return nullptr;
}

MountRequest mount_request(const FolderSetup& setup, std::string local_folder, SyncMode mode,
                           bool confirmed) {
  MountRequest mount;
  mount.local_path = std::move(local_folder);
  mount.mode = mode;
  if (mode == SyncMode::BackupOnly) {
    mount.upload_new_only = setup.upload_new_only;
  } else {
    mount.excluded.assign(setup.unticked.begin(), setup.unticked.end());
  }
  mount.confirmed = confirmed;
  return mount;
}

std::optional<MountRequest> saved_mount_request(const DaemonStatus& status) {
  if (!status.saved_path) {
    return std::nullopt;
  }
  MountRequest mount;
  mount.local_path = *status.saved_path;
  // A folder saved without a mode is resumed as Sync, and so with its saved left-out folders.
  mount.mode = status.saved_mode.value_or(SyncMode::Sync);
  if (mount.mode == SyncMode::BackupOnly) {
    mount.upload_new_only = status.saved_upload_new_only;
  } else {
    mount.excluded = status.saved_excluded;
  }
  mount.confirmed = true;
  return mount;
}

}  // namespace vandu::ui
