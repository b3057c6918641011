// A folder held open by descriptor, for walking a tree that is only read (the folder watcher,
// the count of a folder's files before it is synced): folders beneath it are opened without
// following a link and without entering another mount anywhere on the way, so a walk never
// leaves the tree that it started in, whatever the tree holds or turns into meanwhile.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/os_error.h"
#include "platform/path_info.h"

namespace vandu::platform {

class FolderHandle {
 public:
  // How folders below are looked up: with openat2 where the kernel has it (else the walk), or
  // always by the walk of one name at a time.
  enum class Lookup { Automatic, Walk };

  // Opens the folder at `path`; links on the way to it, and a final link, are followed, as the
  // path names them (the folder the user chose may be reached through a link).
  [[nodiscard]] static std::expected<FolderHandle, OsError> open(const std::filesystem::path& path,
                                                                 Lookup lookup = Lookup::Automatic);

  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  // The folder at `relative` beneath this one: names joined with '/', none of them empty, "."
  // or "..". A link anywhere on the way is ELOOP, a mount point on the way (the final name
  // included) EXDEV, anything but a folder ENOTDIR, a malformed path EINVAL.
  [[nodiscard]] std::expected<FolderHandle, OsError> open_below(std::string_view relative) const;

  // Calls `each` with the name and the kind of every entry (never "." or ".."), in listing
  // order; a link is a link, never what it points to. `each` returns false to end the listing
  // early. An error after some entries were given means the listing failed midway.
  [[nodiscard]] std::expected<void, OsError> list(
      const std::function<bool(std::string_view name, EntryKind kind)>& each) const;

  // The open descriptor, for the platform's own calls on the folder.
  int descriptor() const { return fd_; }

 private:
  FolderHandle(int fd, dev_t device, Lookup lookup) : fd_(fd), device_(device), lookup_(lookup) {}

  int fd_ = -1;
  dev_t device_ = 0;
  Lookup lookup_ = Lookup::Automatic;
};

}  // namespace vandu::platform
