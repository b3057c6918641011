// The renames of files inside synced folders as the folder watcher saw them happen, kept until
// the next pass of the folder takes them. A file that was changed and renamed before any pass
// saw the change has neither its old size and time nor its old name: only the system's notice
// of the rename tells that it is the same file, so that the pass carries it to its new name on
// the web instead of trashing the old name and uploading the new one as a stranger. One table
// serves the process; nothing is saved, and a table that floods is emptied (a pass then pairs by
// size and time alone, as without a watcher).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "platform/mutex.h"

namespace vandu {

// Paths relative to the synced folder: the first name a file had -> the last one.
using RenamedFiles = std::map<std::string, std::string, std::less<>>;

// A folder with more renames than this waiting loses them all.
inline constexpr std::size_t kRenamesKept = 10000;

class LocalRenames {
 public:
  LocalRenames() = default;
  LocalRenames(const LocalRenames&) = delete;
  LocalRenames& operator=(const LocalRenames&) = delete;

  // The file at `from` inside `folder` was renamed to `to`. A chain of renames keeps the first
  // name and the last; a file renamed back is forgotten, and so is one whose name another file
  // took over by a rename.
  void note(const std::filesystem::path& folder, const std::string& from, const std::string& to)
      VANDU_EXCLUDES(mu_);

  // The renames noted for `folder` so far; they are forgotten here.
  RenamedFiles take(const std::filesystem::path& folder) VANDU_EXCLUDES(mu_);

 private:
  struct FolderRenames {
    RenamedFiles first_to_last;
    std::map<std::string, std::string, std::less<>> last_to_first;
  };

  platform::Mutex mu_;
  // Synced folder's path (as given, byte for byte) -> its renames.
  std::map<std::string, FolderRenames, std::less<>> folders_ VANDU_GUARDED_BY(mu_);
};

// The table shared by the folder watchers and the passes of the process.
LocalRenames& local_renames();

}  // namespace vandu
