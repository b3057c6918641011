// The synced folder's root as a held descriptor: every look-up, listing and change beneath it
// goes through here and resolves its relative path without following a link anywhere on the
// way, so nothing outside the folder is ever read, created, written, renamed or deleted
// because of a remote name or a local link.
//
// Relative paths are names joined with '/', with no leading or trailing '/' and no segment that
// is empty, "." or ".."; the empty path is the root itself. A malformed path is EINVAL; a link
// (or an escape) met while resolving is EIO. The final name of a change (remove, rename, set
// times, metadata) is never followed either: such operations act on a link itself.
//
// SyncRoot is an interface so that tests can wrap the real root and inject failures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder_identity.h"
#include "platform/os_error.h"

namespace vandu::platform {

// The kind of an item as lstat sees it: a link is a link, never what it points to.
enum class ItemKind { File, Folder, Symlink, Other };

struct ItemMetadata {
  ItemKind kind = ItemKind::Other;
  std::uint64_t size = 0;     // bytes, as the system reports it (folders: whatever it says)
  std::int64_t mtime_ms = 0;  // st_mtim in milliseconds since 1970 UTC, floored
  std::uint32_t mode = 0;     // permission bits (07777)
  bool mount_point = false;   // a folder on another mount than the root's
};

struct FolderEntry {
  std::string name;  // the name's bytes as the system gives them
  ItemMetadata metadata;
};

// An open file beneath the root, for reading or writing (or, from open_regular_file, a file named
// by a path of its own). Move-only; closes on destruction.
class RootFile {
 public:
  explicit RootFile(int fd) : fd_(fd) {}
  RootFile(RootFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RootFile& operator=(RootFile&& other) noexcept;
  RootFile(const RootFile&) = delete;
  RootFile& operator=(const RootFile&) = delete;
  ~RootFile();

  [[nodiscard]] std::expected<ItemMetadata, OsError> metadata() const;
  // Fills `buffer` from `offset`; fewer bytes only when the file ends first.
  [[nodiscard]] std::expected<std::size_t, OsError> read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> buffer) const;
  // The rest of the file from the current position.
  [[nodiscard]] std::expected<std::string, OsError> read_all() const;
  // Writes all of `bytes` at the current position.
  [[nodiscard]] std::expected<void, OsError> write(std::span<const std::uint8_t> bytes) const;
  // Sets the modification time, leaving the access time alone.
  [[nodiscard]] std::expected<void, OsError> set_mtime(std::int64_t mtime_ms) const;
  [[nodiscard]] std::expected<void, OsError> sync() const;
  // Starts writing the given range to the disk without waiting for it, so that a later sync()
  // of a large file finds most of it written already. Only a hint: nothing is reported.
  void start_writeback(std::uint64_t offset, std::uint64_t length) const;
  // Closes now, so that a late write error is seen.
  [[nodiscard]] std::expected<void, OsError> close();

 private:
  int fd_ = -1;
};

// Opens a file outside any synced folder for reading: a final link is refused (ELOOP, from
// O_NOFOLLOW), and so is anything but a regular file (a folder is EISDIR, any other kind
// EINVAL). Links on the way to the final name are followed, as the path says.
[[nodiscard]] std::expected<RootFile, OsError> open_regular_file(const std::filesystem::path& path);

// Replace: `to` is replaced if it exists; NoReplace: an existing `to` is EEXIST; Exchange: both
// must exist and trade places in one step.
enum class RenameMode { Replace, NoReplace, Exchange };

class SyncRoot {
 public:
  virtual ~SyncRoot() = default;

  // Calls `each` for every entry of the folder (never "." or ".."), in listing order, with its
  // own metadata (not following links). An entry that disappears between the listing and its
  // metadata is left out. An error after some entries were given means the listing failed
  // midway; the entries given so far are not the whole folder.
  [[nodiscard]] virtual std::expected<void, OsError> list_folder(
      std::string_view relative, const std::function<void(FolderEntry&&)>& each) = 0;

  // The item's own metadata (a final link is described, not followed).
  [[nodiscard]] virtual std::expected<ItemMetadata, OsError> metadata(
      std::string_view relative) = 0;

  // Opens a regular file for reading; anything else is refused (a folder is EISDIR, a link EIO,
  // any other kind EINVAL).
  [[nodiscard]] virtual std::expected<RootFile, OsError> open_for_reading(
      std::string_view relative) = 0;

  // Creates a new file for writing with O_CREAT|O_EXCL|O_NOFOLLOW and `mode` (under the umask);
  // EEXIST when anything, a link included, has the name.
  [[nodiscard]] virtual std::expected<RootFile, OsError> create_file(std::string_view relative,
                                                                     std::uint32_t mode) = 0;

  // Creates one folder (its parent must exist); EEXIST when the name is taken.
  [[nodiscard]] virtual std::expected<void, OsError> create_folder(std::string_view relative,
                                                                   std::uint32_t mode) = 0;

  // Sets the modification time of the item, leaving the access time alone.
  [[nodiscard]] virtual std::expected<void, OsError> set_mtime(std::string_view relative,
                                                               std::int64_t mtime_ms) = 0;

  // Makes a folder's entries durable (after a rename, a create or a remove in it).
  [[nodiscard]] virtual std::expected<void, OsError> sync_folder(std::string_view relative) = 0;

  // Renames `from` to `to` in one step (renameat2), as the mode says.
  [[nodiscard]] virtual std::expected<void, OsError> rename(std::string_view from,
                                                            std::string_view to,
                                                            RenameMode mode) = 0;

  // Removes a name that is not a folder (a link is removed itself).
  [[nodiscard]] virtual std::expected<void, OsError> remove_file(std::string_view relative) = 0;

  // Removes an empty folder; ENOTEMPTY when something is inside.
  [[nodiscard]] virtual std::expected<void, OsError> remove_folder(std::string_view relative) = 0;

  // The identity of the root folder itself (folder_identity.h).
  [[nodiscard]] virtual std::expected<FolderIdentity, OsError> identity() = 0;
};

// How the real root resolves paths: with openat2 where the kernel has it (falling back on its
// own when it does not), or always by the walk of one O_NOFOLLOW step per name.
enum class Resolution { Automatic, Walk };

// The real root, on an open descriptor of the synced folder.
class LocalSyncRoot : public SyncRoot {
 public:
  // Opens `path` (which must be a folder) as the root. Its final name is never followed: a link
  // there is ELOOP (open_folder_not_following of folder_identity.h).
  [[nodiscard]] static std::expected<std::unique_ptr<LocalSyncRoot>, OsError> open(
      const std::filesystem::path& path, Resolution resolution = Resolution::Automatic);

  LocalSyncRoot(const LocalSyncRoot&) = delete;
  LocalSyncRoot& operator=(const LocalSyncRoot&) = delete;
  ~LocalSyncRoot() override;

  // Whether look-ups go through openat2 (false: the walk).
  bool uses_openat2() const { return use_openat2_; }

  [[nodiscard]] std::expected<void, OsError> list_folder(
      std::string_view relative, const std::function<void(FolderEntry&&)>& each) override;
  [[nodiscard]] std::expected<ItemMetadata, OsError> metadata(std::string_view relative) override;
  [[nodiscard]] std::expected<RootFile, OsError> open_for_reading(
      std::string_view relative) override;
  [[nodiscard]] std::expected<RootFile, OsError> create_file(std::string_view relative,
                                                             std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, OsError> create_folder(std::string_view relative,
                                                           std::uint32_t mode) override;
  [[nodiscard]] std::expected<void, OsError> set_mtime(std::string_view relative,
                                                       std::int64_t mtime_ms) override;
  [[nodiscard]] std::expected<void, OsError> sync_folder(std::string_view relative) override;
  [[nodiscard]] std::expected<void, OsError> rename(std::string_view from, std::string_view to,
                                                    RenameMode mode) override;
  [[nodiscard]] std::expected<void, OsError> remove_file(std::string_view relative) override;
  [[nodiscard]] std::expected<void, OsError> remove_folder(std::string_view relative) override;
  [[nodiscard]] std::expected<FolderIdentity, OsError> identity() override;

 private:
  LocalSyncRoot(int fd, dev_t device, bool use_openat2)
      : fd_(fd), device_(device), use_openat2_(use_openat2) {}

  int fd_;
  dev_t device_;
  bool use_openat2_;
};

}  // namespace vandu::platform
