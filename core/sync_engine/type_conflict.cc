#include "core/sync_engine/type_conflict.h"

#include <fmt/format.h>

#include "core/progress/progress.h"
#include "core/sync_engine/conflict_copy.h"
#include "core/sync_engine/item_download.h"
#include "core/sync_engine/relative_path.h"
#include "platform/try.h"

namespace vandu {
namespace {

std::string_view kind_name(bool is_dir) {
  return is_dir ? "a folder" : "a file";
}

}  // namespace

std::expected<std::optional<BaseEntry>, SyncError> report_type_conflict(
    const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root,
    const FreeSpaceFunction& free_space, std::string_view relative, const RemoteEntry& remote,
    bool local_is_dir, SyncSummary& summary) {
  const std::string_view here = kind_name(local_is_dir);
  const std::string_view web = kind_name(remote.is_dir());
  if (folder.mode == SyncMode::BackupOnly) {
    summary.warnings.push_back(
        fmt::format("{}: is {} here but {} on the web; left both alone", relative, here, web));
    return std::optional<BaseEntry>();
  }
  VANDU_TRY_VOID(check_relative_path(relative));
  const platform::Clock& clock = *session.client().clock;
  VANDU_TRY_VOID(move_to_conflict_copy(root, relative, clock));
  ++summary.conflicts;
  log_activity(summary.activity, summary.recent.get(), ActivityKind::Conflict,
               std::string(relative), fmt::format("was {} here, {} on the web", here, web), clock);
  VANDU_TRY(Downloaded downloaded, download_file(session, folder, root, free_space, relative,
                                                 remote, nullptr, std::nullopt));
  return note_changed_during_download(summary, relative, std::move(downloaded));
}

}  // namespace vandu
