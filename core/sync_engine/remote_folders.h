// The remote folders that new local items go into. The pass knows the ids of the folders it
// synced (`KnownFolderIds`); any other parent is found by walking the web's listings from the
// top, and created where it is missing. Found and created folders are remembered for the rest
// of the pass, and the walk is serialised, so that transfer workers uploading into the same new
// folder never create it twice.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/session.h"
#include "core/sync_engine/sync_error.h"
#include "platform/mutex.h"

namespace vandu {

// Relative folder path -> remote node id.
using KnownFolderIds = std::map<std::string, std::string, std::less<>>;

class RemoteFolderResolver {
 public:
  // Once `stop` (when given) is set, resolve() asks the web nothing more.
  explicit RemoteFolderResolver(const ApiSession& session, const std::atomic<bool>* stop = nullptr)
      : session_(session), stop_(stop) {}
  RemoteFolderResolver(const RemoteFolderResolver&) = delete;
  RemoteFolderResolver& operator=(const RemoteFolderResolver&) = delete;

  // The remote id of the folder that holds the item at `relative` (none: the root). Each
  // segment is matched against the listed folders by its Windows-safe name, first in listing
  // order; a missing one is created. Listing failures are Api, creation failures Session, a stop
  // the session's Cancelled.
  [[nodiscard]] std::expected<std::optional<std::string>, SyncError> resolve(
      std::string_view relative) VANDU_EXCLUDES(mu_);

  // Records a folder that the pass created or found itself.
  void remember(std::string_view folder_path, std::string id) VANDU_EXCLUDES(mu_);

 private:
  const ApiSession& session_;
  const std::atomic<bool>* stop_;
  platform::Mutex mu_;
  std::map<std::string, std::string, std::less<>> folders_ VANDU_GUARDED_BY(mu_);
};

}  // namespace vandu
