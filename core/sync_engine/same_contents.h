// Whether a local file already holds the bytes of a remote file, so that a file that a pass
// brought into place, or sent up, just before it was ended without saving its state is not taken
// for a conflict by the next pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api/node.h"
#include "core/session/session.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/sync_error.h"
#include "platform/sync_root.h"

namespace vandu {

// Files up to this size are compared byte for byte before a conflict keeps a copy of one.
inline constexpr std::uint64_t kSameContentsLimit = 64 * 1024 * 1024;

// True when the local file at `relative`, as the scan saw it (`local`), holds exactly the bytes
// of the remote file `node`: the same size, at most kSameContentsLimit, and every chunk equal.
// The remote chunks are fetched and opened one at a time up to the first difference; the local
// file is read through the pass's root and must still be as the scan saw it. Failures to fetch
// a chunk are errors; whatever else keeps the two from being compared answers false.
[[nodiscard]] std::expected<bool, SyncError> has_same_contents(const PassContext& pass,
                                                               std::string_view relative,
                                                               const Node& node,
                                                               const LocalItem& local);

}  // namespace vandu
