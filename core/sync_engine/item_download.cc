#include "core/sync_engine/item_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "core/progress/progress.h"
#include "core/session/file_meta.h"
#include "core/sync_engine/conflict_copy.h"
#include "core/sync_engine/download.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::uint32_t kFolderMode = 0777;

// Creates `relative` as a folder unless a real folder is already there. Anything else in the
// way (a file, a link) is refused: nothing is ever created through a link.
[[nodiscard]] std::expected<void, platform::OsError> ensure_folder(platform::SyncRoot& root,
                                                                   std::string_view relative) {
  auto created = root.create_folder(relative, kFolderMode);
  if (created || created.error().code != EEXIST) {
    return created;
  }
  VANDU_TRY(const platform::ItemMetadata existing, root.metadata(relative));
  switch (existing.kind) {
    case platform::ItemKind::Folder:
      return {};
    case platform::ItemKind::Symlink:
      return std::unexpected(platform::OsError::from_errno(EIO));
    default:
      return std::unexpected(platform::OsError::from_errno(ENOTDIR));
  }
}

// Creates `relative` and every missing folder above it, one level at a time. The folder itself
// is tried first: a pass creates folders from the top down, so the parent is usually there
// already, and making every level again would cost each folder as many steps as it is deep.
[[nodiscard]] std::expected<void, SyncError> ensure_folders(platform::SyncRoot& root,
                                                            std::string_view relative) {
  if (relative.empty()) {
    return {};
  }
  if (auto made = ensure_folder(root, relative); made || made.error().code != ENOENT) {
    if (!made) {
      return std::unexpected(SyncError::from_io(std::move(made.error())));
    }
    return {};
  }
  std::size_t end = 0;
  while (end != std::string_view::npos) {
    end = relative.find('/', end + 1);
    auto made = ensure_folder(root, relative.substr(0, end));
    if (!made) {
      return std::unexpected(SyncError::from_io(std::move(made.error())));
    }
  }
  return {};
}

SyncError folder_in_the_way(std::string_view relative) {
  return SyncError::state(fmt::format(
      "{}: a folder appeared here during the download; trying again next time", relative));
}

// Removes the part file after a failure that followed its completion, and passes the failure on.
std::unexpected<SyncError> give_up(platform::SyncRoot& root, const std::string& part,
                                   SyncError error) {
  (void)root.remove_file(part);
  return std::unexpected(std::move(error));
}

[[nodiscard]] std::expected<Downloaded, SyncError> download_folder(const ApiSession& session,
                                                                   platform::SyncRoot& root,
                                                                   std::string_view relative,
                                                                   const RemoteEntry& remote) {
  VANDU_TRY_VOID(ensure_folders(root, relative));
  auto made = root.metadata(relative);
  const std::int64_t mtime_ms = made ? made->mtime_ms : 0;
  return Downloaded{base_entry_for(session, remote, mtime_ms, 0), std::nullopt};
}

// Clears the target's name for the finished part file: nothing there, the file the caller last
// saw, or a local item set aside (Recycle Bin in download-only mode, else a conflicted copy).
// Returns the conflicted copy's relative path when one was made.
[[nodiscard]] std::expected<std::optional<std::string>, SyncError> clear_target(
    const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root,
    std::string_view relative, const std::optional<LastSeen>& last_seen) {
  auto current = root.metadata(relative);
  if (!current) {
    if (current.error().code == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(SyncError::from_io(std::move(current.error())));
  }
  if (matches_last_seen(last_seen, *current)) {
    return std::nullopt;
  }
  if (current->kind == platform::ItemKind::Folder) {
    return std::unexpected(folder_in_the_way(relative));
  }
  if (folder.mode == SyncMode::DownloadOnly && folder.trash_local) {
    VANDU_TRY(const std::filesystem::path full, join_relative_path(folder.local_path, relative));
    auto trashed = folder.trash_local(full);
    if (!trashed) {
      return std::unexpected(SyncError::from_io(std::move(trashed.error())));
    }
    return std::nullopt;
  }
  VANDU_TRY(std::string copy, move_to_conflict_copy(root, relative, *session.client().clock));
  return copy;
}

// Moves the finished part file onto the target. Where something is still there (the file the
// caller last saw, or whatever arrived since the target was cleared), the two trade places in
// one step and what was there is looked at afterwards, so that a write landing between the
// check and the move is never lost: unchanged it is removed, changed it is kept as a conflicted
// copy (whose relative path is returned).
[[nodiscard]] std::expected<std::optional<std::string>, SyncError> place_part_file(
    const ApiSession& session, platform::SyncRoot& root, const std::string& part,
    std::string_view relative, const std::optional<LastSeen>& last_seen) {
  auto moved = root.rename(part, relative, platform::RenameMode::NoReplace);
  if (moved) {
    return std::nullopt;
  }
  if (moved.error().code != EEXIST) {
    return std::unexpected(SyncError::from_io(std::move(moved.error())));
  }
  if (auto swapped = root.rename(part, relative, platform::RenameMode::Exchange); !swapped) {
    if (swapped.error().code != EINVAL) {
      return std::unexpected(SyncError::from_io(std::move(swapped.error())));
    }
    // A file system that cannot exchange names: replace, as the target was checked just now.
    if (auto replaced = root.rename(part, relative, platform::RenameMode::Replace); !replaced) {
      return std::unexpected(SyncError::from_io(std::move(replaced.error())));
    }
    return std::nullopt;
  }
  auto previous = root.metadata(part);
  if (previous && previous->kind == platform::ItemKind::Folder) {
    // A folder arrived at the last moment: it goes back where it was.
    (void)root.rename(part, relative, platform::RenameMode::Exchange);
    return std::unexpected(folder_in_the_way(relative));
  }
  if (previous && matches_last_seen(last_seen, *previous)) {
    (void)root.remove_file(part);
    return std::nullopt;
  }
  auto copy = move_to_conflict_copy(root, relative, *session.client().clock, part);
  if (!copy) {
    // The local file must not stay under the part file's name, which the scan removes in time.
    (void)root.rename(part, relative, platform::RenameMode::Exchange);
    return std::unexpected(std::move(copy.error()));
  }
  return std::move(*copy);
}

}  // namespace

[[nodiscard]] std::expected<Downloaded, SyncError> download_file(
    const PassContext& pass, std::string_view relative, const RemoteEntry& remote,
    std::optional<LastSeen> last_seen, SpaceReservations* reservations, FolderSyncs* folder_syncs) {
  const ApiSession& session = pass.session;
  const SyncFolder& folder = pass.folder;
  platform::SyncRoot& root = pass.root;
  const FreeSpaceFunction& free_space = pass.control.free_space;
  const std::atomic<bool>* stop = pass.stop();
  VANDU_TRY_VOID(join_relative_path(folder.local_path, relative));
  const std::string_view parent = parent_path(relative);
  VANDU_TRY_VOID(ensure_folders(root, parent));
  if (remote.is_dir()) {
    return download_folder(session, root, relative, remote);
  }

  const Node node = remote.node().to_node();
  auto meta = decrypt_node_meta(session, node.meta);
  if (!meta) {
    return std::unexpected(SyncError::from_session(std::move(meta.error())));
  }
  // Held until the file is in place.
  std::optional<SpaceReservations::Hold> room;
  if (free_space) {
    std::filesystem::path parent_path = folder.local_path;
    if (!parent.empty()) {
      VANDU_TRY(parent_path, join_relative_path(folder.local_path, parent));
    }
    if (reservations != nullptr) {
      VANDU_TRY(SpaceReservations::Hold hold,
                reservations->reserve(free_space, parent_path, meta->size, stop));
      room.emplace(std::move(hold));
    } else {
      VANDU_TRY_VOID(check_free_space(free_space, parent_path, meta->size));
    }
  }

  // A folder already at the target would refuse the file at the end: say so before fetching it.
  const auto existing = root.metadata(relative);
  if (existing && existing->kind == platform::ItemKind::Folder) {
    return std::unexpected(folder_in_the_way(relative));
  }
  auto part =
      download_to_part_file(session, root, node, *meta, relative, part_file_mode(existing), stop);
  if (!part) {
    return std::unexpected(SyncError::from_session(std::move(part.error())));
  }
  auto copy = clear_target(session, folder, root, relative, last_seen);
  if (!copy) {
    return give_up(root, part->path, std::move(copy.error()));
  }
  // The entry records the file as this download wrote it (read before the rename), so that a
  // write to the target right after it shows as a local change instead of being taken as synced.
  const platform::ItemMetadata& placed = part->metadata;
  auto placed_at_target = place_part_file(session, root, part->path, relative, last_seen);
  if (!placed_at_target) {
    return give_up(root, part->path, std::move(placed_at_target.error()));
  }
  if (*placed_at_target) {
    copy = std::move(*placed_at_target);
  }
  // The file is in place and its bytes are durable; a folder that cannot be synced does not undo
  // that, so the download stands.
  if (folder_syncs != nullptr) {
    folder_syncs->note(parent);
  } else {
    (void)root.sync_folder(parent);
  }
  return Downloaded{base_entry_for(session, remote, placed.mtime_ms, placed.size),
                    std::move(*copy)};
}

BaseEntry note_changed_during_download(const PassContext& pass, SyncSummary& summary,
                                       std::string_view relative, Downloaded downloaded) {
  if (downloaded.conflict_copy) {
    ++summary.conflicts;
    pass.log(summary, ActivityKind::Conflict, std::string(relative),
             fmt::format("Changed here during the download; your copy is kept as {}",
                         *downloaded.conflict_copy));
  }
  return std::move(downloaded.entry);
}

bool matches_last_seen(const std::optional<LastSeen>& last_seen,
                       const platform::ItemMetadata& target) {
  // Only a regular file can be the file the caller saw: a folder, a link or anything else at
  // the name is something new.
  return last_seen && target.kind == platform::ItemKind::File && target.size == last_seen->size &&
         target.mtime_ms == last_seen->mtime_ms;
}

}  // namespace vandu
