// Beneath the handle, folders are opened with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_XDEV) where the kernel has it, else one name at a time: each name is first looked
// at without following it or triggering an automount, and refused when it is a link, not a
// folder, or the root of another mount, then opened with O_NOFOLLOW and checked once more.
#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/system_path.h"

namespace vandu::platform {
namespace {

constexpr int kEagainRetries = 16;
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<OsError> fail(int code) {
  return std::unexpected(OsError::from_errno(code));
}

bool is_valid_relative(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.empty() || name == "." || name == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

// Whether openat2 answers here: kernels before 5.6 say ENOSYS, and some sandboxes refuse
// unknown calls with EPERM. Asked once per process.
enum class Openat2 { Unknown, Yes, No };
std::atomic<Openat2> openat2_state{Openat2::Unknown};

long call_openat2(int folder, const char* path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return ::syscall(SYS_openat2, folder, path, &how, sizeof how);
}

bool have_openat2(int folder) {
  Openat2 state = openat2_state.load(std::memory_order_relaxed);
  if (state == Openat2::Unknown) {
    const long probe = call_openat2(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(static_cast<int>(probe));
    }
    state = probe >= 0 ? Openat2::Yes : Openat2::No;
    openat2_state.store(state, std::memory_order_relaxed);
  }
  return state == Openat2::Yes;
}

[[nodiscard]] std::expected<int, OsError> open_with_openat2(int folder, std::string_view relative) {
  const std::string path(relative);
  for (int attempt = 0;; ++attempt) {
    // No O_NOFOLLOW: RESOLVE_NO_SYMLINKS refuses a final link too, and tells it as ELOOP.
    const long fd = call_openat2(
        folder, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
        RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
    if (fd >= 0) {
      return static_cast<int>(fd);
    }
    // EAGAIN: a rename meanwhile made the kernel unsure that the result stays beneath.
    if (errno != EAGAIN || attempt >= kEagainRetries) {
      return fail(errno);
    }
  }
}

// One name of the walk: refused before it is opened when it is a link, not a folder, or a
// mount's root, and checked again once open, in case it was replaced meanwhile.
[[nodiscard]] std::expected<int, OsError> open_one_name(int folder, const std::string& name,
                                                        dev_t device) {
  struct statx stx {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
    return fail(errno);
  }
  if (S_ISLNK(stx.stx_mode)) {
    return fail(ELOOP);
  }
  if (!S_ISDIR(stx.stx_mode)) {
    return fail(ENOTDIR);
  }
  const bool mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (mount_root || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device) {
    return fail(EXDEV);
  }
  const int fd = ::openat(folder, name.c_str(), kOpenFlags);
  if (fd < 0) {
    return fail(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != device) {
    ::close(fd);
    return fail(EXDEV);
  }
  return fd;
}

[[nodiscard]] std::expected<int, OsError> open_by_walk(int folder, std::string_view relative,
                                                       dev_t device) {
  int current = -1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string name(relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    auto next = open_one_name(current >= 0 ? current : folder, name, device);
    if (current >= 0) {
      ::close(current);
    }
    if (!next) {
      return next;
    }
    current = *next;
    if (slash == std::string_view::npos) {
      return current;
    }
    start = slash + 1;
  }
}

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryKind::File;
  }
  if (S_ISDIR(mode)) {
    return EntryKind::Folder;
  }
  return S_ISLNK(mode) ? EntryKind::Link : EntryKind::Other;
}

}  // namespace

[[nodiscard]] std::expected<FolderHandle, OsError> FolderHandle::open(
    const std::filesystem::path& path, Lookup lookup) {
  auto text = system_path(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  int fd;
  do {
    fd = ::open(*text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  return FolderHandle(fd, st.st_dev, lookup);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), lookup_(other.lookup_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    lookup_ = other.lookup_;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

[[nodiscard]] std::expected<FolderHandle, OsError> FolderHandle::open_below(
    std::string_view relative) const {
  if (!is_valid_relative(relative)) {
    return fail(EINVAL);
  }
  auto fd = lookup_ == Lookup::Automatic && have_openat2(fd_)
                ? open_with_openat2(fd_, relative)
                : open_by_walk(fd_, relative, device_);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return FolderHandle(*fd, device_, lookup_);
}

[[nodiscard]] std::expected<void, OsError> FolderHandle::list(
    const std::function<bool(std::string_view name, EntryKind kind)>& each) const {
  // A description of its own, so that the listing's position is not shared with the handle.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(errno);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(errno);
      }
      return {};
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    EntryKind kind = kind_of(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // gone since the listing named it
      }
      kind = kind_of_mode(st.st_mode);
    }
    if (!each(name, kind)) {
      return {};
    }
  }
}

}  // namespace vandu::platform
