/*
 * Asks the sync to stop before waiting for it; a wait that fails is logged but does not hold up
 * the exit.
 */
#include "syncd/quit_service.h"

#include "platform/process_exit.h"

namespace vandu {

void quit_service(DaemonState& state) {
  state.log.line("shutting down");
  stop_sync(state);
  if (!wait_sync_stopped(state)) {
    state.log.line("quitting with a transfer still in flight; it is redone next time");
  }
  platform::exit_process_now(0);
}

}  // namespace vandu
