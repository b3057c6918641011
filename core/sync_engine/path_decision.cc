/*
 * Maps the facts about one path to one action, with no state of its own, so the same facts and
 * flags give the same answer. Control enters at decide_path, which branches on the side that is
 * missing; the helpers then weigh the base entry, the mode and the guards. Within a helper the
 * first matching test wins, so the order of the tests is part of the rules.
 */
#include "core/sync_engine/path_decision.h"

#include <cstdlib>

namespace vandu {
namespace {

PathAction upload_as_new(const LocalItem& local, const PassFlags& flags) {
  if (local.is_dir) {
    return PathAction::UploadFolder;
  }
  // A file without an entry still looks new to the next pass, which can try it again.
  return flags.storage_full ? PathAction::NoEntry : PathAction::QueueUpload;
}

PathAction replace_upload(const PassFlags& flags) {
  // Keeping the old entry leaves the local change visible as a difference from it.
  return flags.storage_full ? PathAction::Keep : PathAction::ReplaceUpload;
}

// Nothing here: B and R decide.
PathAction missing_here(const PathFacts& facts, const PassFlags& flags) {
  const SyncMode mode = flags.mode;
  if (facts.base != nullptr) {
    if (mode == SyncMode::DownloadOnly || (mode == SyncMode::Sync && flags.restore_missing)) {
      return PathAction::DownloadMissing;
    }
    // An item changed on the web is not trashed: unless the folder test below catches it, its
    // entry is dropped, and a later pass without a base entry downloads it.
    if (mode == SyncMode::Sync && !facts.remote_changed) {
      if (flags.guard_on) {
        // The entry must survive, or the next pass would take the item for a new one on the web
        // and download it.
        return PathAction::Keep;
      }
      // Trashing the folder would take with it what changed on the web since: that comes back
      // here, and only the unchanged rest goes to the trash.
      return facts.web_folder_has_changes ? PathAction::BringBackFolder : PathAction::TrashRemote;
    }
    if (mode == SyncMode::Sync && facts.inside_folder_brought_back) {
      return facts.remote->is_dir() ? PathAction::DownloadFolder : PathAction::QueueDownload;
    }
    return PathAction::NoEntry;
  }
  if (mode == SyncMode::BackupOnly) {
    return PathAction::NoEntry;
  }
  return facts.remote->is_dir() ? PathAction::DownloadFolder : PathAction::QueueDownload;
}

// Nothing on the web: B and L decide.
PathAction missing_on_the_web(const PathFacts& facts, const PassFlags& flags) {
  const SyncMode mode = flags.mode;
  const LocalItem& local = *facts.local;
  if (facts.base != nullptr) {
    if (mode == SyncMode::BackupOnly) {
      // The condition groups as (changed or not upload_new_only), so an unchanged item is kept
      // only when that flag is set.
      return facts.local_changed || !flags.upload_new_only ? upload_as_new(local, flags)
                                                           : PathAction::Keep;
    }
    // Tested before the web guard, so local changes win over a removal on the web whether or not
    // the guard is on.
    if (mode == SyncMode::Sync && (facts.local_changed || facts.folder_has_changes)) {
      return upload_as_new(local, flags);
    }
    if (flags.restore_web) {
      // A download-only folder never changes the web: its copy stays here, no longer synced.
      return mode == SyncMode::Sync ? upload_as_new(local, flags) : PathAction::NoEntry;
    }
    return flags.web_guard_on ? PathAction::Keep : PathAction::RemoveLocal;
  }
  if (mode == SyncMode::DownloadOnly || (mode == SyncMode::Sync && flags.guard_on)) {
    return PathAction::NoEntry;
  }
  return upload_as_new(local, flags);
}

// A file on the web and an item here.
PathAction both_sides_file(const PathFacts& facts, const PassFlags& flags) {
  const SyncMode mode = flags.mode;
  // Needs opened metadata; without it the change flags decide.
  if (facts.base == nullptr && facts.remote_meta &&
      same_file_at_first_sight(*facts.local, *facts.remote_meta)) {
    return PathAction::AdoptSameFile;
  }
  if (facts.remote_changed && facts.local_changed) {
    switch (mode) {
      case SyncMode::Sync:
        return PathAction::Conflict;
      case SyncMode::BackupOnly:
        return replace_upload(flags);
      case SyncMode::DownloadOnly:
        return PathAction::TrashAndDownload;
    }
  }
  if (facts.remote_changed) {
    // In backup mode the web's change is only recorded and the local file stays as it is.
    return mode == SyncMode::BackupOnly ? PathAction::Adopt : PathAction::DownloadChanged;
  }
  if (facts.local_changed) {
    return mode == SyncMode::DownloadOnly ? PathAction::TrashAndDownload : replace_upload(flags);
  }
  return PathAction::Adopt;
}

}  // namespace

bool same_file_at_first_sight(const LocalItem& local, const RemoteFileFacts& remote) {
  // A time of zero or less counts as unknown and never matches.
  if (remote.mtime_ms <= 0 || remote.size != local.size) {
    return false;
  }
  const std::int64_t apart = local.mtime_ms - remote.mtime_ms;
  // The window includes its ends: local 10000 against remote 8000 is 2000 apart and matches, while
  // 10001 does not.
  return apart >= -kSameFileWindowMs && apart <= kSameFileWindowMs;
}

std::string_view path_action_name(PathAction action) {
  switch (action) {
    case PathAction::NoEntry:
      return "NoEntry";
    case PathAction::Keep:
      return "Keep";
    case PathAction::DownloadMissing:
      return "DownloadMissing";
    case PathAction::BringBackFolder:
      return "BringBackFolder";
    case PathAction::DownloadFolder:
      return "DownloadFolder";
    case PathAction::DownloadChanged:
      return "DownloadChanged";
    case PathAction::TrashRemote:
      return "TrashRemote";
    case PathAction::QueueDownload:
      return "QueueDownload";
    case PathAction::UploadFolder:
      return "UploadFolder";
    case PathAction::QueueUpload:
      return "QueueUpload";
    case PathAction::RemoveLocal:
      return "RemoveLocal";
    case PathAction::Adopt:
      return "Adopt";
    case PathAction::AdoptSameFile:
      return "AdoptSameFile";
    case PathAction::Conflict:
      return "Conflict";
    case PathAction::ReplaceUpload:
      return "ReplaceUpload";
    case PathAction::TrashAndDownload:
      return "TrashAndDownload";
  }
  return "?";
}

PathAction decide_path(const PathFacts& facts, const PassFlags& flags) {
  // Must come first, since the helpers dereference the side they take to be present.
  if (facts.local == nullptr && facts.remote == nullptr) {
    return PathAction::NoEntry;
  }
  if (facts.local == nullptr) {
    return missing_here(facts, flags);
  }
  if (facts.remote == nullptr) {
    return missing_on_the_web(facts, flags);
  }
  if (facts.remote->is_dir()) {
    return PathAction::Adopt;
  }
  return both_sides_file(facts, flags);
}

}  // namespace vandu
