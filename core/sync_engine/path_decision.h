// What a pass does with one path, as a pure function of what was last synced there (B), what is
// there on this computer (L) and on the web (R), and the pass's flags. The pass carries the
// decision out; keeping the two apart lets every rule be checked without touching a disk or a
// server.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/progress/sync_mode.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/remote_entry.h"

namespace vandu {

// The size and time from a remote file's opened metadata.
struct RemoteFileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

struct PathFacts {
  const BaseEntry* base = nullptr;      // B
  const LocalItem* local = nullptr;     // L
  const RemoteEntry* remote = nullptr;  // R
  bool remote_changed = false;
  bool local_changed = false;
  // L is a folder with a new or changed item somewhere below it.
  bool folder_has_changes = false;
  // R is a folder with an item below it that is new or changed on the web since the last sync.
  // Worked out only where it decides something: B and R without L, in two-way mode.
  bool web_folder_has_changes = false;
  // The path lies below a folder that was removed here and comes back because of such an item.
  bool inside_folder_brought_back = false;
  // R's metadata, when R is a file, B is none and it could be opened.
  std::optional<RemoteFileFacts> remote_meta;
};

struct PassFlags {
  SyncMode mode = SyncMode::Sync;
  bool restore_missing = false;
  bool upload_new_only = false;
  bool guard_on = false;  // most synced items are gone here: nothing trashed, nothing new sent
  bool storage_full = false;
  bool web_guard_on = false;  // most synced items are gone from the web: no local copy removed
  bool restore_web = false;   // ... and the user asked to restore them
};

enum class PathAction {
  NoEntry,           // forget the path
  Keep,              // copy B unchanged
  DownloadMissing,   // bring R down again (no last-seen state), counted, event for files
  BringBackFolder,   // a folder removed here that keeps items changed on the web: create it here
  DownloadFolder,    // create R's folder here, counted, no event
  DownloadChanged,   // bring R's new contents over L (last-seen state L), counted, event
  TrashRemote,       // move R to the web's trash, counted, event for files; no entry
  QueueDownload,     // a transfer job; its result writes the entry
  UploadFolder,      // create L's folder on the web now, counted
  QueueUpload,       // a transfer job; its result writes the entry
  RemoveLocal,       // remove L (Recycle Bin when given), counted when removed
  Adopt,             // both sides agree: R's entry with L's time and size
  AdoptSameFile,     // first sight of equal files: R's entry with L's time, the metadata's size
  Conflict,          // keep L as a conflicted copy (uploaded), then bring R down
  ReplaceUpload,     // send L's contents over R's node, counted, event
  TrashAndDownload,  // Recycle Bin (or last-seen check) for L, then R down, counted, event
};

// The name of an action, for test failures and diagnostics.
std::string_view path_action_name(PathAction action);

// Two files are taken as the same at first sight when their times are this close.
inline constexpr std::int64_t kSameFileWindowMs = 2000;

// A file here and a file on the web are the same at first sight: the same size, and times that
// close (the web's time known).
bool same_file_at_first_sight(const LocalItem& local, const RemoteFileFacts& remote);

// The decision for a path that is not a problem path, is not held back for settling and is not
// a file/folder clash.
PathAction decide_path(const PathFacts& facts, const PassFlags& flags);

}  // namespace vandu
