#include "core/sync_engine/remote_folders.h"

#include <utility>
#include <vector>

#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/safe_name.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::string_view kFolderType = "folder";

// The first listed folder whose Windows-safe name is `segment`, byte for byte. A name that
// cannot be opened counts as empty, so it never matches a real segment.
std::optional<std::string> matching_folder(const ApiSession& session,
                                           const std::vector<Node>& children,
                                           std::string_view segment) {
  for (const Node& child : children) {
    if (child.type != kFolderType) {
      continue;
    }
    const std::string name = node_meta(session, child.meta).value_or(std::string());
    if (windows_safe_name(name) == segment) {
      return child.id;
    }
  }
  return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<std::optional<std::string>, SyncError> RemoteFolderResolver::resolve(
    std::string_view relative) {
  if (relative.find('/') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view folder = parent_path(relative);
  // An empty, "." or ".." segment would create a folder that no local path leads to.
  VANDU_TRY_VOID(check_relative_path(folder));

  // Held across the listings and creations: a second worker that needs the same new folder
  // waits here and then finds it remembered.
  platform::MutexLock lock(mu_);
  // The walk starts below the deepest folder on the way that is already known.
  std::optional<std::string> current;  // none: the root
  std::size_t start = 0;
  // Every prefix ends before a '/' (never at 0: segments are not empty) or at the path's end.
  for (std::size_t end = folder.size(); end != std::string_view::npos;
       end = folder.rfind('/', end - 1)) {
    if (const auto known = folders_.find(folder.substr(0, end)); known != folders_.end()) {
      current = known->second;
      start = end + 1;
      break;
    }
  }
  while (start <= folder.size()) {
    const std::size_t slash = folder.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? folder.size() : slash;
    const std::string_view segment = folder.substr(start, end - start);
    start = end + 1;
    if (stop_ != nullptr && stop_->load()) {
      return std::unexpected(
          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
    }

    auto children = list_children(session_, current.value_or("root"));
    if (!children) {
      return std::unexpected(SyncError::from_api(std::move(children.error())));
    }
    std::optional<std::string> found = matching_folder(session_, *children, segment);
    if (!found) {
      auto created = create_folder(session_, current, segment);
      if (!created) {
        return std::unexpected(SyncError::from_session(std::move(created.error())));
      }
      found = std::move(created->id);
    }
    folders_.insert_or_assign(std::string(folder.substr(0, end)), *found);
    current = std::move(found);
  }
  return current;
}

void RemoteFolderResolver::remember(std::string_view folder_path, std::string id) {
  platform::MutexLock lock(mu_);
  folders_.insert_or_assign(std::string(folder_path), std::move(id));
}

}  // namespace vandu
