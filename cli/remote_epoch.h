// The account's wipe counter, for the sync command's pass: a counter other than the one the
// state file was saved with makes the pass forget what it knew of the web side (a wiped account
// has none of it any more). Asked of the server before every pass.
#pragma once

#include <cstdint>
#include <optional>

#include "core/session/session.h"

namespace vandu::cli {

// The sequence reply's `wiped_at`. None when the request fails, answers 404, gives no change
// counter or no wipe counter: an unknown counter must never look like a changed one, or a pass
// after a real wipe would drop every entry again.
std::optional<std::uint64_t> remote_epoch(const ApiSession& session);

}  // namespace vandu::cli
