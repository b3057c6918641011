/*
 * Collects renames per synced folder under one mutex, hands a folder's log over whole, and replays
 * such a log to find where tracked files ended up. note and take share the locked table, while
 * follow_renames works on a taken log alone and needs no lock.
 */
#include "core/sync_engine/local_renames.h"

#include <set>
#include <utility>

namespace vandu {

void LocalRenames::note(const std::filesystem::path& folder, std::string from, std::string to) {
  if (from == to) {
    return;
  }
  platform::MutexLock lock(mu_);
  RenameLog& log = folders_[folder.native()];
  // With 10,000 renames waiting, the next one drops the log and itself, and `log` dangles after
  // the erase. A rename after that starts a new log.
  if (log.size() >= kRenamesKept) {
    folders_.erase(folder.native());
    return;
  }
  log.push_back(FileRename{std::move(from), std::move(to)});
}

RenameLog LocalRenames::take(const std::filesystem::path& folder) {
  platform::MutexLock lock(mu_);
  auto found = folders_.find(folder.native());
  if (found == folders_.end()) {
    return {};
  }
  RenameLog taken = std::move(found->second);
  folders_.erase(found);
  return taken;
}

LocalRenames& local_renames() {
  static LocalRenames table;
  return table;
}

std::map<std::string, std::string, std::less<>> follow_renames(
    const RenameLog& log, const std::function<bool(std::string_view)>& tracked) {
  // Current name -> the first name of the tracked file that has it.
  std::map<std::string, std::string, std::less<>> first_name_at;
  std::set<std::string, std::less<>> left;  // first names their tracked files left
  for (const FileRename& rename : log) {
    if (rename.from == rename.to) {
      continue;
    }
    // With `a` tracked, a->b then b->c turns {b: a} into {c: a}, giving a -> c. `left` makes a
    // later rename from `a` a stranger's.
    if (auto at = first_name_at.find(rename.from); at != first_name_at.end()) {
      std::string first = std::move(at->second);
      first_name_at.erase(at);
      first_name_at.insert_or_assign(rename.to, std::move(first));
    } else if (!left.contains(rename.from) && tracked(rename.from)) {
      left.insert(rename.from);
      first_name_at.insert_or_assign(rename.to, rename.from);
    }
  }
  std::map<std::string, std::string, std::less<>> moved;
  for (auto& [last, first] : first_name_at) {
    if (last != first) {
      moved.emplace(std::move(first), last);
    }
  }
  return moved;
}

}  // namespace vandu
