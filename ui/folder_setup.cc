// The folder set-up state.
#include "ui/folder_setup.h"

#include "platform/folders.h"

namespace vandu::ui {

void FolderSetup::forget_folder_tree() {
  folder_tree.reset();
  root_requested = false;
  root_error.reset();
}

std::string default_local_folder(const platform::Environment& env) {
  const auto profile = platform::user_profile_folder(env);
  return profile ? (*profile / "Vandu").string() : std::string();
}

FolderNode* find_tree_node(std::vector<FolderNode>& tree, std::string_view path) {
  std::vector<FolderNode>* level = &tree;
  FolderNode* node = nullptr;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    node = nullptr;
    for (FolderNode& candidate : *level) {
      if (candidate.name == name) {
        node = &candidate;
        break;
      }
    }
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

}  // namespace vandu::ui
