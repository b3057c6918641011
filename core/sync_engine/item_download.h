// Download of one remote item into its place in the synced folder during a pass. A folder is
// created; a file is fetched into its part file (download.h) and only then renamed over the
// target in one step, so that an interrupted download leaves the previous local file as it was.
// A local file that changed meanwhile is kept as a conflicted copy (download-only folders with a
// Recycle Bin: moved there instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/folder_syncs.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_entry.h"
#include "core/sync_engine/space_reservations.h"
#include "core/sync_engine/sync_error.h"
#include "platform/sync_root.h"

namespace vandu {

// What the caller last saw at the target: a download replaces exactly this, and keeps anything
// else as a conflicted copy.
struct LastSeen {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

struct Downloaded {
  BaseEntry entry;
  // The relative path of the local file kept as a conflicted copy, when one was.
  std::optional<std::string> conflict_copy;
};

// Brings the remote item at `relative` into place beneath the pass's root, checking the free space
// with the pass's function when it has one. Without `last_seen` only an empty target is
// replaced. Downloads that run side by side share `reservations`, so that each one's check
// counts what the others will still write, and `folder_syncs`, where a file's folder is noted
// instead of synced at once (the caller syncs the noted folders before it records the
// downloads); without it the folder is synced before the download returns.
[[nodiscard]] std::expected<Downloaded, SyncError> download_file(
    const PassContext& pass, std::string_view relative, const RemoteEntry& remote,
    std::optional<LastSeen> last_seen, SpaceReservations* reservations = nullptr,
    FolderSyncs* folder_syncs = nullptr);

// Counts a kept conflicted copy as a conflict with its activity event; returns the entry.
BaseEntry note_changed_during_download(const PassContext& pass, SyncSummary& summary,
                                       std::string_view relative, Downloaded downloaded);

// True when the target is the file the caller last saw (same size and modification time).
bool matches_last_seen(const std::optional<LastSeen>& last_seen,
                       const platform::ItemMetadata& target);

}  // namespace vandu
