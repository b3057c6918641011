// The end of the service, on the main thread (the tray's quit item, or a `shutdown` request
// seen at its next tick): the runner is stopped and given a few seconds to finish the file in
// flight, then the process ends with status 0. Nothing else is cleaned up; the other threads
// end with the process.
#pragma once

#include "syncd/daemon_state.h"

namespace vandu {

[[noreturn]] void quit_service(DaemonState& state);

}  // namespace vandu
