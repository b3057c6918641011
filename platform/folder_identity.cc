// fstat for the inode number and fstatfs for the file system's id and kind, both on one open
// descriptor, so that the two always describe the same folder.
#include "platform/folder_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandu::platform {

namespace {

// File systems that give a folder a new inode number at every mount.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011bab0;

std::uint64_t file_system_id(const struct statfs& fs) {
  int words[2];
  static_assert(sizeof words == sizeof fs.f_fsid);
  std::memcpy(words, &fs.f_fsid, sizeof words);
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[0])) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[1])) << 32;
}

}  // namespace

bool is_same_folder(const FolderIdentity& recorded, const FolderIdentity& found) {
  if (recorded.file_system == 0 || found.file_system == 0) {
    return recorded.inode == found.inode;
  }
  return recorded == found;
}

[[nodiscard]] std::expected<FolderIdentity, OsError> folder_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(OsError::from_errno(ENOTDIR));
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) {
    return std::unexpected(OsError::last());
  }
  const auto kind = static_cast<unsigned long>(fs.f_type);
  if (kind == kMsdosMagic || kind == kExfatMagic) {
    return FolderIdentity{};
  }
  return FolderIdentity{static_cast<std::uint64_t>(st.st_ino), file_system_id(fs)};
}

[[nodiscard]] std::expected<int, OsError> open_folder_not_following(
    const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    return fd;
  }
  const OsError error = OsError::last();
  // With O_DIRECTORY the kernel reports a final link as ENOTDIR rather than ELOOP.
  struct stat st {};
  if (error.code == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(OsError::from_errno(ELOOP));
  }
  return std::unexpected(error);
}

[[nodiscard]] std::expected<FolderIdentity, OsError> folder_identity(
    const std::filesystem::path& path) {
  auto fd = open_folder_not_following(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  auto identity = folder_identity(*fd);
  ::close(*fd);
  return identity;
}

}  // namespace vandu::platform
