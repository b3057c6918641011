// Syncing of the folder saved in the settings starts again after a sign-in, a restored sign-in
// or a resume from pause, when the folder belongs to the signed-in account and still passes the
// folder checks. A saved folder with no account is resumed for whoever signs in.
#pragma once

#include "syncd/daemon_state.h"

namespace vandu {

// Starts the saved folder when it may run: nothing without a session or with a runner already
// kept; a folder of another account is disabled in the settings; a folder that fails the checks
// leaves the note "Syncing did not start: {}".
void resume_saved_folder(DaemonState& state);

// After a sign-in put a new session in `session`: a runner still syncing under an earlier
// session is stopped (so that it neither goes on under the old account nor signs the new one
// out when the old one is refused), then the saved folder is resumed under the new session.
void resume_after_sign_in(DaemonState& state);

}  // namespace vandu
