// Removal of a local item that went away on the web. Only what the pass has seen and knows to
// be synced and unchanged is removed: a folder that still holds anything else (a new file, an
// ignored or excluded item, something the scan never saw) is kept, and so is everything in it.
// With a Recycle Bin function items go there instead; its refusal is the error, and nothing is
// deleted in its place.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "core/sync_engine/item_type.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/sync_error.h"
#include "platform/sync_root.h"

namespace vandu {

enum class Removal {
  Removed,
  NothingThere,
  // A folder kept because something in it may not be removed; the caller drops its entry and
  // files kKeptFolderText as its problem.
  KeptFolder,
};

inline constexpr std::string_view kKeptFolderText =
    "This folder was removed on the web, but it still holds items that aren't synced, so it "
    "was kept here";

// True when the item at the relative path was scanned by this pass and is unchanged since it
// was last synced, as it now looks.
using RemovableItem =
    std::function<bool(std::string_view relative, const platform::ItemMetadata& now)>;

// Removes the item at `relative` beneath `root`: a file by itself, a folder with everything in
// it that `removable` accepts, deepest first. `folder` gives the Recycle Bin function (empty:
// delete outright) and the full path that it is handed.
[[nodiscard]] std::expected<Removal, SyncError> remove_local(const SyncFolder& folder,
                                                             platform::SyncRoot& root,
                                                             std::string_view relative,
                                                             ItemType type,
                                                             const RemovableItem& removable);

}  // namespace vandu
