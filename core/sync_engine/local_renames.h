// The renames of files inside synced folders as the folder watcher saw them happen, kept until
// the next pass of the folder takes them. A file that was changed and renamed before any pass
// saw the change has neither its old size and time nor its old name: only the system's notice
// of the rename tells that it is the same file, so that the pass carries it to its new name on
// the web instead of trashing the old name and uploading the new one as a stranger. One table
// serves the process; nothing is saved, and a folder whose renames flood is emptied (a pass then
// pairs by size and time alone, as without a watcher).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace vandu {

// One rename of a file, by paths relative to the synced folder.
struct FileRename {
  std::string from;
  std::string to;
  bool operator==(const FileRename&) const = default;
};

// A folder's renames in the order they happened.
using RenameLog = std::vector<FileRename>;

// A folder with more renames than this waiting loses them all.
inline constexpr std::size_t kRenamesKept = 10000;

class LocalRenames {
 public:
  LocalRenames() = default;
  LocalRenames(const LocalRenames&) = delete;
  LocalRenames& operator=(const LocalRenames&) = delete;

  // The file at `from` inside `folder` was renamed to `to`.
  void note(const std::filesystem::path& folder, std::string from, std::string to)
      VANDU_EXCLUDES(mu_);

  // The renames noted for `folder` so far, oldest first; they are forgotten here.
  RenameLog take(const std::filesystem::path& folder) VANDU_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;
  // Synced folder's path (as given, byte for byte) -> its renames.
  std::map<std::string, RenameLog, std::less<>> folders_ VANDU_GUARDED_BY(mu_);
};

// The table shared by the folder watchers and the passes of the process.
LocalRenames& local_renames();

// Where the files for which `tracked` holds went by the renames of `log`: first name -> last,
// for those whose last name differs. A tracked file follows each rename of the name it has at the
// time; a file renamed onto a name that a tracked file holds leaves the tracked file there (an
// editor's save that replaces the file keeps it the same file), and a tracked file renamed onto
// another tracked file's name takes that name from it. A name that the tracked file left is a
// stranger's when something is renamed from it later.
std::map<std::string, std::string, std::less<>> follow_renames(
    const RenameLog& log, const std::function<bool(std::string_view)>& tracked);

}  // namespace vandu
