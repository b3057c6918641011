// Change notices for a set of folders (inotify), with a stop signal (an eventfd) that ends a
// wait from another thread. Each watched folder reports what happens to its entries (created,
// removed, renamed, written, times or permissions set) and to itself (removed, moved, its file
// system unmounted); a queue that overflowed is one notice of its own. Nothing is parsed beyond
// that: whoever waits decides what the notices mean.
//
// FolderEvents is an interface so that tests can wrap the real one (to hold a wait, or to act
// between two steps of its user).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace vandu::platform {

struct FolderEvent {
  enum What : std::uint32_t {
    kCreated = 1u << 0,
    kRemoved = 1u << 1,
    kMovedOut = 1u << 2,  // an entry renamed away from the folder (or within it: out, then in)
    kMovedIn = 1u << 3,
    kWritten = 1u << 4,
    kAttributes = 1u << 5,   // times, permissions, owner
    kIsFolder = 1u << 6,     // the entry concerned is a folder
    kSelfRemoved = 1u << 7,  // the watched folder itself
    kSelfMoved = 1u << 8,
    kUnmounted = 1u << 9,    // the file system holding the watched folder went away
    kWatchEnded = 1u << 10,  // the watch is gone (after its folder went, or it was removed)
    kOverflow = 1u << 11,    // notices were lost; `watch` is -1
  };

  int watch = -1;
  std::uint32_t what = 0;
  std::string name;  // the entry inside the watched folder; empty when the folder itself
  // Ties a kMovedOut to the kMovedIn of the same rename (the two may be in different folders);
  // 0 for every other notice.
  std::uint32_t cookie = 0;

  bool has(What bit) const { return (what & bit) != 0; }
};

enum class WaitOutcome { Events, Stopped };

class FolderEvents {
 public:
  virtual ~FolderEvents() = default;

  // Starts reporting on the open folder and gives its watch. A folder that is watched already
  // gives the watch it has. Reaching the system's limit of watches fails with ENOSPC and a text
  // that names the limit.
  [[nodiscard]] virtual std::expected<int, OsError> watch(const FolderHandle& folder) = 0;

  // Stops reporting on a watch; a last kWatchEnded notice for it follows.
  virtual void unwatch(int watch) = 0;

  // Waits until notices are queued or stop() is called, then appends every queued notice to
  // `events` (Events) or nothing (Stopped). Once stopped, every wait answers Stopped at once.
  [[nodiscard]] virtual std::expected<WaitOutcome, OsError> wait(
      std::vector<FolderEvent>& events) = 0;

  // Ends a wait under way on another thread, and every later one.
  virtual void stop() = 0;
};

// The real notices. Fails, with a text that names the limit, when the user has as many inotify
// instances as the system allows.
[[nodiscard]] std::expected<std::unique_ptr<FolderEvents>, OsError> open_folder_events();

}  // namespace vandu::platform
