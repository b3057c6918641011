/*
 * Walks a folder tree with an explicit stack of relative paths and counts what is neither a folder
 * nor a link. Subfolders are opened through the top folder's handle, and both limits act by
 * setting stopped_early, which ends the current listing and then the outer loop. A top folder that
 * cannot be opened gives a count of zero.
 */
#include "syncd/existing_files.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/folder_handle.h"

namespace vandu {

FileCount count_existing_files(const std::filesystem::path& folder, const platform::Clock& clock) {
  FileCount count;
  auto top = platform::FolderHandle::open(folder);
  if (!top) {
    return count;
  }
  const platform::MonoTime start = clock.monotonic_now();
  std::vector<std::string> pending{""};
  while (!pending.empty() && !count.stopped_early) {
    // Moved out before the pop, since the listing below pushes onto `pending` and still needs this
    // path.
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    std::optional<platform::FolderHandle> below;
    if (!relative.empty()) {
      auto opened = top->open_below(relative);
      if (!opened) {
        continue;  // unreadable, gone, or another mount: not entered, not counted
      }
      below = std::move(*opened);
    }
    const platform::FolderHandle& handle = below ? *below : *top;
    // A listing that fails midway keeps what it counted; the rest of it is skipped.
    (void)handle.list([&](std::string_view name, platform::EntryKind kind) {
      if (clock.monotonic_now() - start > kCountTimeLimit) {
        count.stopped_early = true;
        return false;
      }
      switch (kind) {
        case platform::EntryKind::Link:
          return true;
        case platform::EntryKind::Folder:
          pending.push_back(relative.empty() ? std::string(name)
                                             : fmt::format("{}/{}", relative, name));
          return true;
        default:
          ++count.files;
          // Exactly 10,000 files is still a complete count; the 10,001st sets stopped_early.
          if (count.files > kMaxCountedFiles) {
            count.stopped_early = true;
            return false;
          }
          return true;
      }
    });
  }
  return count;
}

}  // namespace vandu
