// The local side of a pass: one walk of the synced folder, through its root handle, that gives
// every item taking part in syncing by relative path, the items that cannot take part for now
// (problems, kept as they are on both sides and left out of the mass-deletion count), and the
// leftover download fragments.
//
// Never synced and never followed: the built-in ignored names, excluded paths, paths matching
// the ignore rules, symbolic links, mount points below the root and other non-file kinds. A
// name that could not be used on every computer syncing the folder (see windows_safe_name,
// invalid UTF-8, a letter-case twin of a sibling that sorts first) and a sub-folder that cannot
// be listed, or whose listing fails midway, become problems, so that nothing below them is
// taken as deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/path_map.h"
#include "platform/os_error.h"
#include "platform/sync_root.h"

namespace vandu {

// Name suffix of a download in progress or abandoned beside its target.
inline constexpr std::string_view kPartFileSuffix = ".vandu-part";

// A part file last written longer ago than this is a leftover and is removed.
inline constexpr std::int64_t kStalePartFileMs = 600'000;

inline constexpr std::string_view kOnlineOnlyText =
    "Online-only file of another cloud app: make it available offline to sync it";
inline constexpr std::string_view kUnportableNameText =
    "This name can't be used on every computer that syncs this folder; rename it to sync it";
// Followed by the system's error text.
inline constexpr std::string_view kUnreadableFolderText =
    "This folder can't be read right now, so nothing in it is synced until it can be: ";

struct LocalItem {
  std::int64_t mtime_ms = 0;  // last write, ms since 1970 UTC; 0 for earlier times
  std::uint64_t size = 0;     // 0 for folders
  bool is_dir = false;

  bool operator==(const LocalItem&) const = default;
};

// Relative path -> item.
using LocalScan = PathMap<LocalItem>;

enum class LocalProblemKind {
  OnlineOnly,       // never reported on this system; kept for the pass's wording
  UnportableName,   // the name is not synced (kUnportableNameText)
  UnreadableFolder  // a sub-folder whose listing could not be opened or failed midway
};

// An item that cannot sync until the user acts. Everything at or below `path` is kept as it
// was on both sides, and none of it counts as missing for the mass-deletion guard.
struct LocalProblem {
  std::string path;
  std::string text;
  LocalProblemKind kind = LocalProblemKind::UnportableName;

  bool operator==(const LocalProblem&) const = default;
};

// Why a scan ended without a result.
struct ScanError {
  enum class Kind {
    Cancelled,   // the stop flag was seen
    Unreadable,  // the synced folder itself could not be listed; never read it as empty
  };
  Kind kind = Kind::Cancelled;
  platform::OsError io;  // Unreadable
};

// What a scan leaves out besides the built-in names: excluded paths and the ignore rules.
struct ScanFilters {
  std::span<const std::string> excluded;
  std::span<const IgnoreRule> rules;
};

struct ScanResult {
  LocalScan items;
  std::vector<LocalProblem> problems;
  // The relative path of every entry whose name ends in kPartFileSuffix.
  std::vector<std::string> part_files;
};

// Scans the folder at `relative` ("" for the top of the synced folder) and everything below it.
// A sub-folder that cannot be listed becomes an UnreadableFolder problem; the folder being
// scanned becomes one too, unless it is the top. Once `stop` is set the scan ends with
// Cancelled before the next folder. `expected_items` is room made for the items beforehand
// (the pass gives the number it synced last time).
[[nodiscard]] std::expected<ScanResult, ScanError> scan_local_folder(
    platform::SyncRoot& root, std::string_view relative, const ScanFilters& filters,
    const std::atomic<bool>* stop, std::size_t expected_items = 0);

// Removes the part files that are regular files last written more than kStalePartFileMs
// before `now_ms` (and not in the future). Anything else, a folder with such a name included,
// is left alone; failures are dropped.
void clean_part_files(platform::SyncRoot& root, std::span<const std::string> part_files,
                      std::int64_t now_ms);

}  // namespace vandu
