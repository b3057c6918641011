// The service's whole visible state as one DaemonStatus: who is signed in, the running sync
// with its status, progress, recent activity and problems, the account figures and the saved
// settings. The `status` request answers it and the tray builds one every half second, so it
// does no file or network work; it changes nothing but moving finished activity events into
// the runner's recent list.
#pragma once

#include "desktop/daemon_status.h"
#include "syncd/daemon_state.h"

namespace vandu {

inline constexpr std::size_t kStatusRecentItems = 12;
inline constexpr std::string_view kStoppingNote = "Stopping: finishing the file in progress...";

// Reads one field at a time, except that the runner lock is held while the runner's own
// records are read (whoever holds one of those never takes the runner lock).
DaemonStatus build_status(DaemonState& state);

}  // namespace vandu
