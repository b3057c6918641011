// Resolution beneath the root: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel offers it, else one openat(O_PATH | O_NOFOLLOW) per name with a check that each step
// is a real folder. Changes act on the final name relative to a descriptor of its folder, so
// the final name is never followed either.
#include "platform/sync_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fd_io.h"
#include "platform/try.h"

namespace vandu::platform {

namespace {

// Counts the retries after the first try: attempts 0 to 15 may repeat, so openat2 is called at
// most 17 times before EAGAIN goes to the caller.
constexpr int kEagainRetries = 16;

// Owns a descriptor; closes it unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check, assigning an object to itself would close its descriptor and leave it
    // empty.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }
  int fd_ = -1;
};

std::unexpected<OsError> fail(int code) {
  return std::unexpected(OsError::from_errno(code));
}
std::unexpected<OsError> fail_last() {
  return std::unexpected(OsError::last());
}

// Names joined with '/': no empty, "." or ".." segment and no NUL byte. Empty is the root.
bool is_valid_relative(std::string_view relative) {
  if (relative.empty()) {
    return true;
  }
  if (relative.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view segment = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "/a", "a//b" and "a/" each contain an empty segment and are refused, so an absolute path
    // cannot get through. Names such as "a..b" or "..." are ordinary and pass.
    if (segment.empty() || segment == "." || segment == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

// The nanoseconds count forward from the second even before 1970: -1 s with 500,000,000 ns gives
// -1000 + 500 = -500 ms.
std::int64_t to_ms(std::int64_t seconds, std::uint32_t nanoseconds) {
  return seconds * 1000 + static_cast<std::int64_t>(nanoseconds / 1'000'000);
}

timespec to_timespec(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division rounds toward zero, but tv_nsec may not be negative. For -500 ms the first result is
  // 0 s and -500 ms, which becomes -1 s and 500,000,000 ns, the form that to_ms turns back into
  // -500.
  if (rest < 0) {
    seconds -= 1;
    rest += 1000;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 1'000'000);
  return ts;
}

ItemKind kind_of(std::uint32_t mode) {
  if (S_ISREG(mode)) {
    return ItemKind::File;
  }
  if (S_ISDIR(mode)) {
    return ItemKind::Folder;
  }
  if (S_ISLNK(mode)) {
    return ItemKind::Symlink;
  }
  // Named pipes, sockets and devices end up here.
  return ItemKind::Other;
}

// Metadata of `name` in the folder `folder_fd` (or of `folder_fd` itself when `name` is empty),
// without following a link and without triggering an automount.
[[nodiscard]] std::expected<ItemMetadata, OsError> describe(int folder_fd, const char* name,
                                                            dev_t root_device) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folder_fd, name, flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &stx) !=
      0) {
    return fail_last();
  }
  ItemMetadata meta;
  meta.kind = kind_of(stx.stx_mode);
  meta.size = stx.stx_size;
  meta.mtime_ms = to_ms(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  meta.mode = stx.stx_mode & 07777;
  // The root is described through its own descriptor with an empty name and is not marked as a
  // mount point, even if it is one.
  if (meta.kind == ItemKind::Folder && name[0] != '\0') {
    const bool other_device = makedev(stx.stx_dev_major, stx.stx_dev_minor) != root_device;
    // A bind mount from the same file system has the same device number, so it shows up through
    // this attribute alone. The mask says whether the kernel filled the attribute in; without it,
    // the device comparison decides.
    const bool mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                            (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    meta.mount_point = other_device || mount_root;
  }
  return meta;
}

bool fd_is_link(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

long call_openat2(int root, const char* path, int flags, std::uint32_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 rejects a mode other than zero when nothing is to be created, where openat would
  // ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, root, path, &how, sizeof how);
}

[[nodiscard]] std::expected<Fd, OsError> open_with_openat2(int root, const std::string& path,
                                                           int flags, std::uint32_t mode) {
  for (int attempt = 0;; ++attempt) {
    const long fd = call_openat2(root, path.c_str(), flags, mode);
    if (fd >= 0) {
      return Fd(static_cast<int>(fd));
    }
    // EAGAIN: a concurrent rename made the kernel unsure the result stays beneath; try again.
    if (errno == EAGAIN && attempt < kEagainRetries) {
      continue;
    }
    // ELOOP: a link on the way (or a final link under O_NOFOLLOW); EXDEV: an escape.
    if (errno == ELOOP || errno == EXDEV) {
      // open_by_walk reports a link with the same code, so callers need not know which way was
      // taken.
      return fail(EIO);
    }
    return fail_last();
  }
}

[[nodiscard]] std::expected<Fd, OsError> open_by_walk(int root, std::string_view relative,
                                                      int flags, std::uint32_t mode) {
  // For "a/b/c" the loop opens "a" below the root, "b" below "a", and then "c" with the caller's
  // flags and mode. The path must already have passed is_valid_relative, because a plain openat
  // would follow ".." out of the root.
  Fd current;
  // Borrowed from the caller at first, later from `current`; the root's own descriptor is
  // therefore not closed here.
  int folder = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string name(relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) {
      const int fd = ::openat(folder, name.c_str(), flags, mode);
      if (fd < 0) {
        // The final name is kept from being followed by the O_NOFOLLOW that open_beneath adds to
        // the flags.
        return errno == ELOOP ? fail(EIO) : fail_last();
      }
      return Fd(fd);
    }
    // With O_PATH and O_NOFOLLOW a link is opened as itself instead of failing, so the type has to
    // be checked afterwards. The check and the next step both use this descriptor, so a rename in
    // between cannot slip in a different folder.
    Fd next(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      return fail_last();
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) {
      return fail_last();
    }
    if (S_ISLNK(st.st_mode)) {
      return fail(EIO);
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(ENOTDIR);
    }
    // The assignment closes the previous folder, which had to stay open until `next` had been
    // opened from it.
    current = std::move(next);
    folder = current.get();
    start = slash + 1;
  }
}

[[nodiscard]] std::expected<Fd, OsError> resolve(int root, bool use_openat2,
                                                 std::string_view relative, int flags,
                                                 std::uint32_t mode) {
  // Opening "." yields a separate descriptor for the root, which the caller can close without
  // affecting the root's own. The creation flags are dropped because the folder already exists.
  if (relative.empty()) {
    const int fd = ::openat(root, ".", flags & ~(O_CREAT | O_EXCL));
    return fd >= 0 ? std::expected<Fd, OsError>(Fd(fd)) : fail_last();
  }
  if (use_openat2) {
    return open_with_openat2(root, std::string(relative), flags, mode);
  }
  return open_by_walk(root, relative, flags, mode);
}

// Opens the item at `relative` with `flags` plus O_NOFOLLOW | O_CLOEXEC; the empty path opens
// the root itself. A final link is EIO whatever the flags: an O_PATH open would give the link
// itself, and O_DIRECTORY reports a final link as ENOTDIR, so both are checked here.
[[nodiscard]] std::expected<Fd, OsError> open_beneath(int root, bool use_openat2,
                                                      std::string_view relative, int flags,
                                                      std::uint32_t mode = 0) {
  if (!is_valid_relative(relative)) {
    return fail(EINVAL);
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
  auto opened = resolve(root, use_openat2, relative, flags, mode);
  if (opened && (flags & O_PATH) != 0 && fd_is_link(opened->get())) {
    return fail(EIO);
  }
  // With O_DIRECTORY, a final link and a plain file both fail as ENOTDIR. The second open looks at
  // the item itself: a link becomes EIO, while a plain file, or a failure of this second look,
  // keeps the first error.
  if (!opened && opened.error().code == ENOTDIR) {
    auto item = resolve(root, use_openat2, relative, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (item && fd_is_link(item->get())) {
      return fail(EIO);
    }
  }
  return opened;
}

// `name` is a single segment relative to `folder`, so a call that takes both has no further
// folders to resolve. The folder's descriptor is open for as long as this object lives.
struct Parent {
  Fd folder;
  std::string name;
};

// The folder that holds the final name of `relative`, and that name. The root has no parent.
[[nodiscard]] std::expected<Parent, OsError> open_parent(int root, bool use_openat2,
                                                         std::string_view relative) {
  if (relative.empty() || !is_valid_relative(relative)) {
    return fail(EINVAL);
  }
  const std::size_t slash = relative.rfind('/');
  // "a/b/c" splits into the folder "a/b" and the name "c". For "c" alone the folder is empty,
  // meaning the root, and npos + 1 wraps to 0 below, so the whole text becomes the name.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  // O_PATH is enough as a starting point for the *at calls and needs no read permission on the
  // folder itself.
  auto fd = open_beneath(root, use_openat2, folder, O_PATH | O_DIRECTORY);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return Parent{std::move(*fd), std::string(relative.substr(slash + 1))};
}

[[nodiscard]] std::expected<void, OsError> check(int rc) {
  if (rc != 0) {
    return fail_last();
  }
  return {};
}

// A descriptor opened with O_NONBLOCK, kept when it is a regular file (and then made blocking).
[[nodiscard]] std::expected<RootFile, OsError> regular_file_for_reading(Fd fd) {
  // The descriptor is taken by value, so each refusal below closes it on return.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail_last();
  }
  if (S_ISDIR(st.st_mode)) {
    return fail(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(EINVAL);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail_last();
  }
  return RootFile(fd.release());
}

}  // namespace

// Only the last name is protected from being a link here; links among the folders before it are
// followed, unlike in LocalSyncRoot.
[[nodiscard]] std::expected<RootFile, OsError> open_regular_file(
    const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail_last();
  }
  return regular_file_for_reading(Fd(fd));
}

RootFile& RootFile::operator=(RootFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RootFile::~RootFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Asks the open descriptor, so the answer concerns this very file even if its name has since been
// moved or removed.
[[nodiscard]] std::expected<ItemMetadata, OsError> RootFile::metadata() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return fail_last();
  }
  ItemMetadata meta;
  meta.kind = kind_of(st.st_mode);
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.mtime_ms = to_ms(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  meta.mode = st.st_mode & 07777;
  return meta;
}

[[nodiscard]] std::expected<std::size_t, OsError> RootFile::read_at(
    std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  return pread_fully(fd_, offset, buffer);
}

[[nodiscard]] std::expected<std::string, OsError> RootFile::read_all() const {
  std::string contents;
  VANDU_TRY_VOID(read_to_end(fd_, contents));
  return contents;
}

[[nodiscard]] std::expected<void, OsError> RootFile::write(
    std::span<const std::uint8_t> bytes) const {
  return write_all(fd_, bytes);
}

[[nodiscard]] std::expected<void, OsError> RootFile::set_mtime(std::int64_t mtime_ms) const {
  // The first entry is the access time, which UTIME_OMIT leaves unchanged.
  const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(mtime_ms)};
  return check(::futimens(fd_, times));
}

[[nodiscard]] std::expected<void, OsError> RootFile::sync() const {
  return check(::fsync(fd_));
}

// Starts writing the range's changed pages to disk, and its result is ignored. It gives no promise
// that the data is durable; that takes sync.
void RootFile::start_writeback(std::uint64_t offset, std::uint64_t length) const {
  (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

[[nodiscard]] std::expected<void, OsError> RootFile::close() {
  // The descriptor is given up before the close, so the destructor cannot close it a second time.
  // Linux frees the number even when close is interrupted, hence EINTR counts as done. Other
  // errors, such as a delayed write failure, are reported here, whereas the destructor drops them.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return fail_last();
  }
  return {};
}

[[nodiscard]] std::expected<std::unique_ptr<LocalSyncRoot>, OsError> LocalSyncRoot::open(
    const std::filesystem::path& path, Resolution resolution) {
  auto opened = open_folder_not_following(path);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  Fd fd(*opened);
  // The root's device number is kept so that describe can recognise folders on another file
  // system.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail_last();
  }
  bool use_openat2 = false;
  if (resolution == Resolution::Automatic) {
    // Kernels before 5.6 answer ENOSYS, and some sandboxes refuse unknown calls with EPERM;
    // either way the walk takes over.
    const long probe = call_openat2(fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(static_cast<int>(probe));
      use_openat2 = true;
    }
  }
  // The new object owns the descriptor from here on. Later paths are resolved from it and not from
  // `path`, so they stay within the same folder even if that folder is renamed.
  return std::unique_ptr<LocalSyncRoot>(new LocalSyncRoot(fd.release(), st.st_dev, use_openat2));
}

LocalSyncRoot::~LocalSyncRoot() {
  ::close(fd_);
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::list_folder(
    std::string_view relative, const std::function<void(FolderEntry&&)>& each) {
  auto fd = open_beneath(fd_, use_openat2_, relative, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  // On success the DIR owns the descriptor, so `fd` must release it or it would be closed twice.
  // If fdopendir fails, `fd` still owns it and closes it.
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) {
    return fail_last();
  }
  fd->release();
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and errno tells them apart if it was
    // cleared before the call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        return fail_last();
      }
      return {};
    }
    const char* name = entry->d_name;
    // Skips exactly "." and ".."; other names that start with a dot are listed.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    auto meta = describe(dir_fd, name, device_);
    if (!meta) {
      if (meta.error().code == ENOENT) {
        continue;  // removed since the listing named it
      }
      // Any other error ends the listing after some entries may already have gone to `each`, so on
      // failure the caller holds a partial list.
      return std::unexpected(meta.error());
    }
    each(FolderEntry{std::string(name), *meta});
  }
}

[[nodiscard]] std::expected<ItemMetadata, OsError> LocalSyncRoot::metadata(
    std::string_view relative) {
  if (relative.empty()) {
    return describe(fd_, "", device_);
  }
  auto parent = open_parent(fd_, use_openat2_, relative);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  // A final link is described as a Symlink here, whereas open_for_reading refuses it.
  return describe(parent->folder.get(), parent->name.c_str(), device_);
}

[[nodiscard]] std::expected<RootFile, OsError> LocalSyncRoot::open_for_reading(
    std::string_view relative) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it is refused below.
  auto fd = open_beneath(fd_, use_openat2_, relative, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return regular_file_for_reading(std::move(*fd));
}

[[nodiscard]] std::expected<RootFile, OsError> LocalSyncRoot::create_file(std::string_view relative,
                                                                          std::uint32_t mode) {
  // The empty path stands for the root, which resolve would open with the creation flags removed.
  if (relative.empty()) {
    return fail(EINVAL);
  }
  // O_EXCL makes a name that is already taken, even by a dangling link, fail with EEXIST, so a
  // file returned from here is newly made. The process's umask still applies to the mode.
  auto fd = open_beneath(fd_, use_openat2_, relative, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return RootFile(fd->release());
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::create_folder(std::string_view relative,
                                                                        std::uint32_t mode) {
  auto parent = open_parent(fd_, use_openat2_, relative);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  return check(::mkdirat(parent->folder.get(), parent->name.c_str(), static_cast<mode_t>(mode)));
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::set_mtime(std::string_view relative,
                                                                    std::int64_t mtime_ms) {
  auto parent = open_parent(fd_, use_openat2_, relative);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(mtime_ms)};
  // For a link this sets the link's own time, not that of its target, which could lie outside the
  // root.
  return check(::utimensat(parent->folder.get(), parent->name.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::sync_folder(std::string_view relative) {
  // fsync does not accept an O_PATH descriptor, so the folder is opened for reading. Syncing it
  // makes its entries durable, which syncing a file's contents does not necessarily do.
  auto fd = open_beneath(fd_, use_openat2_, relative, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return check(::fsync(fd->get()));
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::rename(std::string_view from,
                                                                 std::string_view to,
                                                                 RenameMode mode) {
  auto source = open_parent(fd_, use_openat2_, from);
  if (!source) {
    return std::unexpected(source.error());
  }
  auto target = open_parent(fd_, use_openat2_, to);
  if (!target) {
    return std::unexpected(target.error());
  }
  // NoReplace fails with EEXIST when the target name is taken. Exchange swaps the two entries and
  // needs both to exist. With no flag, an existing target is replaced in one step, so other
  // processes see either the old entry or the new one.
  const unsigned flags = mode == RenameMode::NoReplace  ? RENAME_NOREPLACE
                         : mode == RenameMode::Exchange ? RENAME_EXCHANGE
                                                        : 0;
  return check(::renameat2(source->folder.get(), source->name.c_str(), target->folder.get(),
                           target->name.c_str(), flags));
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::remove_file(std::string_view relative) {
  auto parent = open_parent(fd_, use_openat2_, relative);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  // Without AT_REMOVEDIR a folder is refused, and a link is removed itself while its target stays.
  return check(::unlinkat(parent->folder.get(), parent->name.c_str(), 0));
}

[[nodiscard]] std::expected<void, OsError> LocalSyncRoot::remove_folder(std::string_view relative) {
  auto parent = open_parent(fd_, use_openat2_, relative);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  // The kernel removes an empty folder and nothing else, so the contents have to be removed first.
  return check(::unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR));
}

[[nodiscard]] std::expected<FolderIdentity, OsError> LocalSyncRoot::identity() {
  return folder_identity(fd_);
}

}  // namespace vandu::platform
