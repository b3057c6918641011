#include "core/sync_engine/remove_local.h"

#include <cerrno>
#include <string>
#include <vector>

#include "core/sync_engine/relative_path.h"
#include "platform/try.h"

namespace vandu {
namespace {

using platform::FolderEntry;
using platform::ItemKind;
using platform::OsError;

bool gone(const OsError& error) {
  return error.code == ENOENT || error.code == ENOTDIR;
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

// The whole listing of a folder, or none when it cannot be listed or the listing breaks off:
// a partial listing says nothing about what else is there.
std::optional<std::vector<FolderEntry>> listing(platform::SyncRoot& root, std::string_view folder) {
  std::vector<FolderEntry> entries;
  if (!root.list_folder(folder,
                        [&](FolderEntry&& entry) { entries.push_back(std::move(entry)); })) {
    return std::nullopt;
  }
  return entries;
}

// A folder on another mount is never entered: what lies there is not this folder's to remove.
bool may_enter(const FolderEntry& entry) {
  return entry.metadata.kind == ItemKind::Folder && !entry.metadata.mount_point;
}

// Whether everything inside `folder`, at every depth, may be removed.
bool all_removable(platform::SyncRoot& root, std::string_view folder,
                   const RemovableItem& removable) {
  const auto entries = listing(root, folder);
  if (!entries) {
    return false;
  }
  for (const FolderEntry& entry : *entries) {
    const std::string path = child_path(folder, entry.name);
    if (entry.metadata.kind == ItemKind::Folder && !may_enter(entry)) {
      return false;
    }
    if (!removable(path, entry.metadata) ||
        (may_enter(entry) && !all_removable(root, path, removable))) {
      return false;
    }
  }
  return true;
}

// Removes what may go inside `folder`, deepest first, and then the folder when nothing is
// left. True when the folder itself is gone; false when something kept it.
[[nodiscard]] std::expected<bool, SyncError> empty_and_remove(platform::SyncRoot& root,
                                                              std::string_view folder,
                                                              const RemovableItem& removable) {
  const auto entries = listing(root, folder);
  if (!entries) {
    return false;
  }
  bool kept = false;
  std::vector<std::string> sub_folders;
  for (const FolderEntry& entry : *entries) {
    std::string path = child_path(folder, entry.name);
    if ((entry.metadata.kind == ItemKind::Folder && !may_enter(entry)) ||
        !removable(path, entry.metadata)) {
      kept = true;
      continue;
    }
    if (entry.metadata.kind == ItemKind::Folder) {
      sub_folders.push_back(std::move(path));
      continue;
    }
    // A link is removed as a name; what it points to is never looked at.
    if (auto removed = root.remove_file(path); !removed && !gone(removed.error())) {
      return std::unexpected(SyncError::from_io(std::move(removed.error())));
    }
  }
  for (const std::string& path : sub_folders) {
    VANDU_TRY(const bool removed, empty_and_remove(root, path, removable));
    kept = kept || !removed;
  }
  if (kept) {
    return false;
  }
  auto removed = root.remove_folder(folder);
  if (!removed) {
    // Something arrived after the listing: it keeps the folder like anything else unknown.
    if (removed.error().code == ENOTEMPTY || removed.error().code == EEXIST) {
      return false;
    }
    if (!gone(removed.error())) {
      return std::unexpected(SyncError::from_io(std::move(removed.error())));
    }
  }
  return true;
}

[[nodiscard]] std::expected<Removal, SyncError> move_to_trash(const SyncFolder& folder,
                                                              std::string_view relative) {
  VANDU_TRY(const std::filesystem::path full, join_relative_path(folder.local_path, relative));
  if (auto trashed = folder.trash_local(full); !trashed) {
    return std::unexpected(SyncError::from_io(std::move(trashed.error())));
  }
  return Removal::Removed;
}

}  // namespace

[[nodiscard]] std::expected<Removal, SyncError> remove_local(const SyncFolder& folder,
                                                             platform::SyncRoot& root,
                                                             std::string_view relative,
                                                             ItemType type,
                                                             const RemovableItem& removable) {
  VANDU_TRY_VOID(check_relative_path(relative));
  auto metadata = root.metadata(relative);
  if (!metadata) {
    if (gone(metadata.error())) {
      return Removal::NothingThere;
    }
    return std::unexpected(SyncError::from_io(std::move(metadata.error())));
  }

  if (type == ItemType::File) {
    // A folder where the pass saw a file is not what it decided to remove; the Recycle Bin
    // would take it whole, so it is refused as the system's own removal refuses it.
    if (metadata->kind == ItemKind::Folder) {
      return std::unexpected(SyncError::from_io(OsError::from_errno(EISDIR)));
    }
    if (folder.trash_local) {
      return move_to_trash(folder, relative);
    }
    auto removed = root.remove_file(relative);
    if (!removed) {
      if (gone(removed.error())) {
        return Removal::NothingThere;
      }
      return std::unexpected(SyncError::from_io(std::move(removed.error())));
    }
    return Removal::Removed;
  }

  if (metadata->mount_point) {
    return Removal::KeptFolder;
  }
  if (folder.trash_local) {
    // The Recycle Bin takes a folder as a whole, so it is handed over only when all of it may go.
    if (!all_removable(root, relative, removable)) {
      return Removal::KeptFolder;
    }
    return move_to_trash(folder, relative);
  }
  VANDU_TRY(const bool removed, empty_and_remove(root, relative, removable));
  return removed ? Removal::Removed : Removal::KeptFolder;
}

}  // namespace vandu
