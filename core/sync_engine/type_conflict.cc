/*
 * Picks between warning and replacement by the folder's mode. When replacing, the local item is
 * moved away before the download starts, so the path is free for the web's item.
 */
#include "core/sync_engine/type_conflict.h"

#include <fmt/format.h>

#include "core/progress/progress.h"
#include "core/sync_engine/conflict_copy.h"
#include "core/sync_engine/item_download.h"
#include "core/sync_engine/relative_path.h"
#include "platform/try.h"

namespace vandu {
namespace {

// The article is part of the text because both messages insert it as it stands.
std::string_view kind_name(ItemType type) {
  return type == ItemType::Folder ? "a folder" : "a file";
}

}  // namespace

[[nodiscard]] std::expected<std::optional<BaseEntry>, SyncError> report_type_conflict(
    const PassContext& pass, std::string_view relative, const RemoteEntry& remote, ItemType here,
    SyncSummary& summary) {
  const std::string_view here_kind = kind_name(here);
  const std::string_view web_kind = kind_name(item_type(remote.is_dir()));
  if (pass.folder.mode == SyncMode::BackupOnly) {
    summary.warnings.push_back(fmt::format("{}: is {} here but {} on the web; left both alone",
                                           relative, here_kind, web_kind));
    return std::optional<BaseEntry>();
  }
  // Checked before anything is moved, so a refused path leaves the local item where it was.
  VANDU_TRY_VOID(check_relative_path(relative));
  VANDU_TRY_VOID(move_to_conflict_copy(pass.root, relative, pass.clock()));
  ++summary.conflicts;
  pass.log(summary, ActivityKind::Conflict, std::string(relative),
           fmt::format("was {} here, {} on the web", here_kind, web_kind));
  // A failed download returns its error with the local item already renamed and the conflict
  // already counted and logged.
  VANDU_TRY(Downloaded downloaded, download_file(pass, relative, remote, std::nullopt));
  return note_changed_during_download(pass, summary, relative, std::move(downloaded));
}

}  // namespace vandu
