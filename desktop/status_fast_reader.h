// The status reply read without a value tree, for the window that reads one every second: a
// status of a thousand problems reads in a fraction of the time of the strict reader. It reads
// only replies that are clean (every key of the status given at most once, of the right type,
// the required ones present); for anything else it gives none, and the strict reader, whose
// result and texts are the authority, reads the text instead.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/daemon_status.h"

namespace vandu {

// The status of a clean `status` reply; none for every other text.
std::optional<DaemonStatus> read_status_quickly(std::string_view text);

}  // namespace vandu
