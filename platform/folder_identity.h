// Which folder a path names, told in a way that outlasts a reboot and a re-plugged drive: the
// folder's inode number together with its file system's id from statfs. The device number is
// not used, since it may change between two mounts of the same drive. A synced folder keeps
// the identity it had when it was chosen, so that a link or another folder put in its place
// later is found out before anything on either side changes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace vandu::platform {

struct FolderIdentity {
  std::uint64_t inode = 0;
  // statfs f_fsid, its first word in the low half; 0 when the file system gives none.
  std::uint64_t file_system = 0;

  bool operator==(const FolderIdentity&) const = default;
};

// Whether `found` is the folder whose identity was `recorded`. Where a file system gives no id
// (0) the inode number alone decides. FAT and exFAT number their folders afresh at every mount,
// so their folders have no lasting identity (both numbers 0): such a folder matches another one
// of its kind, and never a folder whose identity was recorded elsewhere.
bool is_same_folder(const FolderIdentity& recorded, const FolderIdentity& found);

// The identity of the folder open on `fd`.
[[nodiscard]] std::expected<FolderIdentity, OsError> folder_identity(int fd);

// Opens the folder at `path` for reading without following its final name: a link there is
// ELOOP (a dangling one too), anything else but a folder ENOTDIR. Links on the way to the final
// name are followed, as the path names them. The caller owns the descriptor.
[[nodiscard]] std::expected<int, OsError> open_folder_not_following(
    const std::filesystem::path& path);

// The identity of the folder at `path`, opened as open_folder_not_following does.
[[nodiscard]] std::expected<FolderIdentity, OsError> folder_identity(
    const std::filesystem::path& path);

}  // namespace vandu::platform
