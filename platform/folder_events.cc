// inotify in non-blocking mode beside an eventfd, both polled by one wait. A folder is watched
// through its open descriptor (/proc/self/fd/N), so the watch lands on exactly the folder that
// was opened, not on whatever its name leads to by the time the watch is added.
#include "platform/folder_events.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vandu::platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// One read takes what the kernel has queued, up to this much; a wait takes at most
// kReadsPerWait reads, so that a flood of notices cannot hold it forever.
constexpr std::size_t kReadBytes = 65536;
constexpr int kReadsPerWait = 16;

std::uint32_t what_of(std::uint32_t mask) {
  struct Bit {
    std::uint32_t inotify;
    std::uint32_t ours;
  };
  static constexpr Bit kBits[] = {
      {IN_CREATE, FolderEvent::kCreated},
      {IN_DELETE, FolderEvent::kRemoved},
      {IN_MOVED_FROM, FolderEvent::kMovedOut},
      {IN_MOVED_TO, FolderEvent::kMovedIn},
      {IN_MODIFY | IN_CLOSE_WRITE, FolderEvent::kWritten},
      {IN_ATTRIB, FolderEvent::kAttributes},
      {IN_ISDIR, FolderEvent::kIsFolder},
      {IN_DELETE_SELF, FolderEvent::kSelfRemoved},
      {IN_MOVE_SELF, FolderEvent::kSelfMoved},
      {IN_UNMOUNT, FolderEvent::kUnmounted},
      {IN_IGNORED, FolderEvent::kWatchEnded},
      {IN_Q_OVERFLOW, FolderEvent::kOverflow},
  };
  std::uint32_t what = 0;
  for (const Bit& bit : kBits) {
    if ((mask & bit.inotify) != 0) {
      what |= bit.ours;
    }
  }
  return what;
}

class InotifyEvents : public FolderEvents {
 public:
  InotifyEvents(int inotify, int stop) : inotify_(inotify), stop_fd_(stop) {}
  ~InotifyEvents() override {
    ::close(inotify_);
    ::close(stop_fd_);
  }

  std::expected<int, OsError> watch(const FolderHandle& folder) override {
    const std::string path = fmt::format("/proc/self/fd/{}", folder.descriptor());
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        return std::unexpected(OsError::refusal(
            ENOSPC,
            "the system's limit of watched folders (fs.inotify.max_user_watches) is "
            "reached"));
      }
      return std::unexpected(OsError::last());
    }
    return wd;
  }

  void unwatch(int watch) override { (void)::inotify_rm_watch(inotify_, watch); }

  std::expected<WaitOutcome, OsError> wait(std::vector<FolderEvent>& events) override {
    for (;;) {
      if (stopped_.load()) {
        return WaitOutcome::Stopped;
      }
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(OsError::last());
      }
      // A stop wins over queued notices: whoever stops the wait no longer wants them, and a
      // steady stream of changes must not keep the stop waiting.
      if ((fds[0].revents & POLLIN) != 0) {
        stopped_.store(true);
        return WaitOutcome::Stopped;
      }
      if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
        return std::unexpected(OsError::from_errno(EIO));
      }
      if ((fds[1].revents & POLLIN) == 0) {
        continue;
      }
      auto read = read_queued(events);
      if (!read) {
        return std::unexpected(read.error());
      }
      if (*read) {
        return WaitOutcome::Events;
      }
    }
  }

  void stop() override {
    const std::uint64_t one = 1;
    // A full counter (never, at one write per stop) would only mean it is signalled already.
    (void)!::write(stop_fd_, &one, sizeof one);
  }

 private:
  // Reads until the queue is empty (or kReadsPerWait reads were made); true when anything came.
  std::expected<bool, OsError> read_queued(std::vector<FolderEvent>& events) {
    bool any = false;
    for (int round = 0; round < kReadsPerWait; ++round) {
      const ssize_t got = ::read(inotify_, buffer_, sizeof buffer_);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EAGAIN) {
          break;
        }
        return std::unexpected(OsError::last());
      }
      if (got == 0) {
        break;
      }
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
        inotify_event header;
        std::memcpy(&header, buffer_ + at, sizeof header);
        const std::size_t end = at + sizeof header + header.len;
        if (end > static_cast<std::size_t>(got)) {
          break;
        }
        FolderEvent event;
        event.watch = header.wd;
        event.what = what_of(header.mask);
        event.cookie = header.cookie;
        if (header.len > 0) {
          const char* name = buffer_ + at + sizeof header;
          event.name.assign(name, ::strnlen(name, header.len));
        }
        events.push_back(std::move(event));
        any = true;
        at = end;
      }
    }
    return any;
  }

  const int inotify_;
  const int stop_fd_;
  std::atomic<bool> stopped_{false};
  alignas(inotify_event) char buffer_[kReadBytes];
};

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<FolderEvents>, OsError> open_folder_events() {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    if (errno == EMFILE) {
      return std::unexpected(OsError::refusal(
          EMFILE,
          "the limit of inotify instances (fs.inotify.max_user_instances) or of open "
          "files is reached"));
    }
    return std::unexpected(OsError::last());
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    const OsError error = OsError::last();
    ::close(inotify);
    return std::unexpected(error);
  }
  return std::make_unique<InotifyEvents>(inotify, stop);
}

}  // namespace vandu::platform
