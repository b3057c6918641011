// The files of the data folder (state files, remote caches) and the synced folders' roots, behind
// one interface, so that a test can stand between a pass and the disk: fail a write, or stop the
// process between two steps and drop what was not yet durable.
//
// Writes are made of small steps (create a fresh file, append, sync it, rename, sync the folder)
// so that what a crash leaves behind can be told step by step; write_private_file_atomically
// builds the crash-safe replacement of a file from them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_info.h"
#include "platform/sync_root.h"

namespace vandu::platform {

// A fresh file being written. Closes itself when destroyed, dropping any error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  [[nodiscard]] virtual std::expected<void, OsError> append(std::string_view bytes) = 0;
  // Makes what was appended durable (fsync).
  [[nodiscard]] virtual std::expected<void, OsError> sync() = 0;
  // Closes now, so that a late write error is seen.
  [[nodiscard]] virtual std::expected<void, OsError> close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What a name is, by its own metadata (entry_kind of path_info.h).
  [[nodiscard]] virtual std::expected<EntryKind, OsError> entry_kind(
      const std::filesystem::path& path) = 0;
  // The whole contents of a regular file (read_file of files.h).
  [[nodiscard]] virtual std::expected<std::string, OsError> read_file(
      const std::filesystem::path& path) = 0;
  // A file opened for reading a part at a time.
  [[nodiscard]] virtual std::expected<InputFile, OsError> open_input(
      const std::filesystem::path& path) = 0;

  // Every missing folder on the way to `path` (inclusive), created 0700 (create_folders of
  // folders.h).
  [[nodiscard]] virtual std::expected<void, OsError> create_folders(
      const std::filesystem::path& path) = 0;
  // A new file, mode 0600, with O_CREAT|O_EXCL|O_NOFOLLOW: EEXIST when anything has the name.
  [[nodiscard]] virtual std::expected<std::unique_ptr<WritableFile>, OsError> create_private_file(
      const std::filesystem::path& path) = 0;
  // Moves `from` to `to`, replacing whatever `to` names (rename(2)).
  [[nodiscard]] virtual std::expected<void, OsError> rename(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) = 0;
  // Removes a name that is not a folder; a name that is already gone counts as removed.
  [[nodiscard]] virtual std::expected<void, OsError> remove_file(
      const std::filesystem::path& path) = 0;
  // Makes the folder's entries durable (after a create, rename or remove in it).
  [[nodiscard]] virtual std::expected<void, OsError> sync_folder(
      const std::filesystem::path& folder) = 0;

  // The synced folder at `path` as a root (LocalSyncRoot::open of sync_root.h).
  [[nodiscard]] virtual std::expected<std::unique_ptr<SyncRoot>, OsError> open_root(
      const std::filesystem::path& path) = 0;
};

// The real file system.
FileSystem& local_file_system();

// Replaces `target` crash-safely through the temporary file `tmp` (which lies in the target's
// folder): removes a leftover `tmp`, creates it afresh, writes, syncs and closes it, renames it
// over the target and syncs the folder. When a step before the rename fails the temporary file
// is removed and the target is left as it was.
[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    FileSystem& files, const std::filesystem::path& target, const std::filesystem::path& tmp,
    std::string_view contents);

// Writes the contents of a replacement: appends them to the fresh temporary file, as many parts
// as it likes, so that a large file need not be held whole first.
using FileContentsWriter = std::function<std::expected<void, OsError>(WritableFile&)>;

// The same with the contents appended by `write`; its failure counts as a failed append.
[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    FileSystem& files, const std::filesystem::path& target, const std::filesystem::path& tmp,
    const FileContentsWriter& write);

}  // namespace vandu::platform
