// Download of one remote item into its place in the synced folder. A folder is created; a file
// is fetched chunk by chunk into "<name>.vandu-part" beside the target, written, timed and made
// durable, and only then renamed over the target in one step, so that an interrupted download
// leaves the previous local file as it was. A local file that changed meanwhile is kept as a
// conflicted copy (download-only folders with a Recycle Bin: moved there instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_scan.h"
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

// Brings the remote item at `relative` into place beneath `root` (which is `folder`'s local
// folder). `free_space` may be empty (no check). Downloads that run side by side share
// `reservations`, so that each one's check counts what the others will still write.
std::expected<Downloaded, SyncError> download_file(
    const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root,
    const FreeSpaceFunction& free_space, std::string_view relative, const RemoteEntry& remote,
    const std::atomic<bool>* stop, std::optional<LastSeen> last_seen,
    SpaceReservations* reservations = nullptr);

// Fetches, opens and writes every chunk of the file node into the part file beside `target`
// (relative to `root`), sets its modification time from the metadata and makes it durable.
// Returns the part file's relative path; on any failure the part file is removed. The target
// itself is never touched.
std::expected<std::string, SessionError> download_to_part_file(const ApiSession& session,
                                                               platform::SyncRoot& root,
                                                               const Node& node,
                                                               std::string_view target,
                                                               const std::atomic<bool>* stop);

// Files up to this size are compared byte for byte before a conflict keeps a copy of one.
inline constexpr std::uint64_t kSameContentsLimit = 64 * 1024 * 1024;

// True when the local file at `relative`, as the scan saw it (`local`), holds exactly the bytes
// of the remote file `node`: the same size, at most kSameContentsLimit, and every chunk equal.
// The remote chunks are fetched and opened one at a time up to the first difference; the local
// file is read through the root and must still be as the scan saw it. So a file that a pass
// brought into place, or sent up, just before it was ended without saving its state is not
// taken for a conflict by the next pass. Failures to fetch a chunk are errors; whatever else
// keeps the two from being compared answers false.
std::expected<bool, SyncError> has_same_contents(const ApiSession& session,
                                                 platform::SyncRoot& root,
                                                 std::string_view relative, const Node& node,
                                                 const LocalItem& local,
                                                 const std::atomic<bool>* stop);

// Counts a kept conflicted copy as a conflict with its activity event; returns the entry.
BaseEntry note_changed_during_download(SyncSummary& summary, std::string_view relative,
                                       Downloaded downloaded);

// "1.5 GB", "3 MB", "1000 KB" (decimal units; anything below 1000 bytes reads 1 KB).
std::string size_text(std::uint64_t bytes);

// True when the target is the file the caller last saw (same size and modification time).
bool matches_last_seen(const std::optional<LastSeen>& last_seen,
                       const platform::ItemMetadata& target);

}  // namespace vandu
