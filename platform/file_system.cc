// The real file system, and the crash-safe replacement of a file made of its steps.
#include "platform/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace vandu::platform {
namespace {

// Must wrap the system call directly, because any call in between could overwrite errno.
[[nodiscard]] std::expected<void, OsError> checked(int result) {
  if (result != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// Sole owner of its descriptor: a copy would close the same number twice. fd_ is -1 once closed,
// and an append of any bytes or a sync after that fails with EBADF.
class LocalWritableFile final : public WritableFile {
 public:
  explicit LocalWritableFile(int fd) : fd_(fd) {}
  LocalWritableFile(const LocalWritableFile&) = delete;
  LocalWritableFile& operator=(const LocalWritableFile&) = delete;
  ~LocalWritableFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  std::expected<void, OsError> append(std::string_view bytes) override {
    // The descriptor keeps its position, so successive parts land one after another.
    return write_all(fd_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  std::expected<void, OsError> sync() override { return checked(::fsync(fd_)); }
  std::expected<void, OsError> close() override {
    const int fd = fd_;
    // Cleared before the close, even if that fails, so the destructor cannot close a number that
    // another open may have been given since. EINTR counts as closed: Linux has released the
    // descriptor by then, and a retry could hit someone else's.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      return std::unexpected(OsError::last());
    }
    return {};
  }

 private:
  int fd_;
};

class LocalFileSystem final : public FileSystem {
 public:
  std::expected<EntryKind, OsError> entry_kind(const std::filesystem::path& path) override {
    // The qualifier is needed: a plain entry_kind would find this member and call itself without
    // end. The same holds for read_file and create_folders.
    return platform::entry_kind(path);
  }
  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) override {
    return platform::read_file(path);
  }
  std::expected<InputFile, OsError> open_input(const std::filesystem::path& path) override {
    return InputFile::open(path);
  }
  std::expected<void, OsError> create_folders(const std::filesystem::path& path) override {
    return platform::create_folders(path);
  }
  std::expected<std::unique_ptr<WritableFile>, OsError> create_private_file(
      const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(OsError::last());
    }
    return std::make_unique<LocalWritableFile>(fd);
  }
  std::expected<void, OsError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    return rename_file(from, to);
  }
  std::expected<void, OsError> remove_file(const std::filesystem::path& path) override {
    return remove_file_if_present(path);
  }
  std::expected<void, OsError> sync_folder(const std::filesystem::path& folder) override {
    // The parent path of a bare file name is empty, and opening "" would fail, so the current
    // folder is meant.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(OsError::last());
    }
    // The result is taken before the close, which could otherwise replace the errno of a failed
    // fsync.
    auto synced = checked(::fsync(fd));
    ::close(fd);
    return synced;
  }
  std::expected<std::unique_ptr<SyncRoot>, OsError> open_root(
      const std::filesystem::path& path) override {
    auto root = LocalSyncRoot::open(path);
    if (!root) {
      return std::unexpected(std::move(root.error()));
    }
    return std::unique_ptr<SyncRoot>(std::move(*root));
  }
};

// Writes, syncs and closes the fresh temporary file, then moves it over the target.
[[nodiscard]] std::expected<void, OsError> fill_and_rename(FileSystem& files, WritableFile& file,
                                                           const std::filesystem::path& tmp,
                                                           const std::filesystem::path& target,
                                                           const FileContentsWriter& write) {
  if (auto ok = write(file); !ok) {
    return ok;
  }
  // Synced before the rename, so that after a crash the target's name does not lead to contents
  // that never reached the disk. A crash before the rename leaves the old target and a stray
  // temporary file.
  if (auto ok = file.sync(); !ok) {
    return ok;
  }
  // Closed before the rename too, so that a write error reported only by close still stops the
  // replacement.
  if (auto ok = file.close(); !ok) {
    return ok;
  }
  return files.rename(tmp, target);
}

}  // namespace

FileSystem& local_file_system() {
  // Built on the first call and shared by all callers; it has no fields, so they share no state
  // through it.
  static LocalFileSystem files;
  return files;
}

[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    FileSystem& files, const std::filesystem::path& target, const std::filesystem::path& tmp,
    std::string_view contents) {
  // The lambda holds a view, not a copy, of the contents; that is enough because the writer runs
  // before this call returns.
  return write_private_file_atomically(
      files, target, tmp, [contents](WritableFile& file) { return file.append(contents); });
}

[[nodiscard]] std::expected<void, OsError> write_private_file_atomically(
    FileSystem& files, const std::filesystem::path& target, const std::filesystem::path& tmp,
    const FileContentsWriter& write) {
  // A leftover from an earlier run (or anything planted at the name) goes first; the removal
  // takes a link itself, never what it points to.
  if (auto removed = files.remove_file(tmp); !removed) {
    return removed;
  }
  // If something takes the name after the removal, the exclusive create fails and this returns
  // without touching that file.
  auto file = files.create_private_file(tmp);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  if (auto moved = fill_and_rename(files, **file, tmp, target, write); !moved) {
    // Destroys the file first, which closes a descriptor still open, and then removes its name.
    // The result of the removal is dropped so that the caller gets the error that stopped the
    // replacement.
    file->reset();
    (void)files.remove_file(tmp);
    return moved;
  }
  // The rename has happened by now: an error from here means that the target already has the new
  // contents, but that the change may not survive a crash.
  return files.sync_folder(target.parent_path());
}

}  // namespace vandu::platform
