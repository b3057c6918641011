#include "core/sync_engine/local_renames.h"

namespace vandu {

void LocalRenames::note(const std::filesystem::path& folder, const std::string& from,
                        const std::string& to) {
  if (from == to) {
    return;
  }
  platform::MutexLock lock(mu_);
  FolderRenames& renames = folders_[folder.native()];
  // Whatever had the name `to` before is gone: it was renamed over.
  if (auto over = renames.last_to_first.find(to); over != renames.last_to_first.end()) {
    renames.first_to_last.erase(over->second);
    renames.last_to_first.erase(over);
  }
  std::string first = from;
  if (auto earlier = renames.last_to_first.find(from); earlier != renames.last_to_first.end()) {
    first = earlier->second;
    renames.last_to_first.erase(earlier);
  } else if (renames.first_to_last.contains(from)) {
    // A file that took the name of one renamed away: the first one's rename is what counts.
    return;
  }
  if (first == to) {
    renames.first_to_last.erase(first);
  } else {
    renames.first_to_last.insert_or_assign(first, to);
    renames.last_to_first.insert_or_assign(to, first);
  }
  if (renames.first_to_last.size() > kRenamesKept) {
    folders_.erase(folder.native());
  }
}

RenamedFiles LocalRenames::take(const std::filesystem::path& folder) {
  platform::MutexLock lock(mu_);
  auto found = folders_.find(folder.native());
  if (found == folders_.end()) {
    return {};
  }
  RenamedFiles taken = std::move(found->second.first_to_last);
  folders_.erase(found);
  return taken;
}

LocalRenames& local_renames() {
  static LocalRenames table;
  return table;
}

}  // namespace vandu
