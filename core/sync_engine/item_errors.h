// How one failed item is filed into a pass's summary: a lost sign-in stops the pass, a file in
// use, or one removed before its upload opened it, waits for a later pass, a full storage pauses
// uploads once, passing network or server trouble is an error line, and anything else is a problem
// shown beside the item in the user's words.
#pragma once

#include <string_view>

#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/sync_error.h"
#include "platform/clock.h"

namespace vandu {

inline constexpr std::string_view kStorageFullWarning =
    "Out of storage: uploads are paused until you free up space or upgrade your plan.";

// The problem of an item whose path the local file system cannot hold.
inline constexpr std::string_view kPathTooLongText =
    "The path is too long here; shorten the folder or file name";

// Files `error` for the item at `path`; true when the pass must stop (signed out).
bool record_item_error(SyncSummary& summary, std::string_view path, const SyncError& error,
                       const platform::Clock& clock = platform::real_clock());

// True for the server's "quota_exceeded" error, carried directly or inside a SessionError.
bool is_quota_exceeded(const SyncError& error);

// True when the item failed because the server gave no reply at all (after whatever retries
// its request has): the server cannot be reached, and the pass gives up the rest of its work on
// the web instead of failing every item the same way.
bool is_server_unreachable(const SyncError& error);

// The API error carried directly or inside a SessionError, if any.
const ApiError* carried_api_error(const SyncError& error);

}  // namespace vandu
