// Starting the one sync runner of the service. A runner is one thread that owns everything
// needed to keep its folder in step (the folder description, its own reference to the
// signed-in session, its status record, its flags and the folder watcher); the shared state
// keeps its handle. Starting never waits for a previous runner: that one is handed to a reaper,
// and the process-wide pass lock keeps the two from running passes at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/progress/sync_mode.h"
#include "core/session/session.h"
#include "platform/folder_identity.h"
#include "syncd/daemon_state.h"

namespace vandu {

// Stops the running runner (without waiting), then starts a new one for `folder` with the
// runner services of `state`. `upload_new_only` counts in backup-only mode alone. A runner
// started `paused` makes no remote check and runs no pass until its paused flag is cleared.
// `identity` is the folder's recorded identity (none when never recorded); the identity of the
// folder that a pass synced, when it is new, is recorded in the settings while they still name
// `folder`.
void start_sync(DaemonState& state, SessionRef session, std::string folder, SyncMode mode,
                std::vector<std::string> excluded, bool upload_new_only, bool paused,
                std::optional<platform::FolderIdentity> identity);

}  // namespace vandu
