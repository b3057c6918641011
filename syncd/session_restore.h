// The remembered sign-in comes back at start-up: device.dat is opened, and the server is asked
// whether its token is still good, patiently while the server cannot be reached. A restored
// session refreshes the account figures and resumes the saved folder; a token that the server
// rejects is forgotten, with the reason the status shows. While the server is being asked, the
// status names the account (`restoring`); a sign-in of the user ends the restore, and so does a
// sign-out, which it must not undo.
#pragma once

#include <chrono>
#include <thread>

#include "syncd/daemon_state.h"
#include "syncd/device_protection.h"

namespace vandu {

inline constexpr std::chrono::seconds kRestoreRetry{30};

// Runs the restore on the calling thread until the session is restored, the sign-in is
// forgotten, a sign-in or a sign-out of the user came first, or `quit` is set; `restoring` is
// set from the first question to the server until then. `protection` opens device.dat.
void restore_session(DaemonState& state, DeviceProtection& protection);

// Starts restore_session on a thread of its own, which the caller lets go (detach).
std::thread spawn_restore_session(DaemonState& state, DeviceProtection& protection);

}  // namespace vandu
