/*
 * Implements the runner's status updates and its stop signals. A stop travels through shared
 * atomic flags, which are stored and then notified, and the handle's destructor sends that signal
 * before it waits for the thread.
 */
#include "syncd/runner_handle.h"

namespace vandu {

void set_runner_status(RunnerStatus& status, SyncStatus code,
                       std::optional<std::string_view> note) {
  std::lock_guard lock(status.status_mu);
  status.code = code;
  if (note) {
    status.note = std::string(*note);
  }
}

void flush_activity(RunnerStatus& status) {
  std::lock_guard lock(status.recent_mu);
  std::vector<ActivityEvent> taken = status.progress->take_activity();
  // Each event goes to the front, so the last one taken ends up first. With 50 kept and 3 new, the
  // list grows to 53 and the loop below drops the 3 at the back, the oldest.
  for (ActivityEvent& event : taken) {
    status.recent.push_front(std::move(event));
  }
  while (status.recent.size() > kRecentActivityKept) {
    status.recent.pop_back();
  }
}

SharedFlag make_flag(bool value) {
  return std::make_shared<std::atomic<bool>>(value);
}

RunnerFlags RunnerFlags::make(bool paused) {
  // Filled by position in the order of the struct's fields, `paused` being the eighth; moving a
  // field there means moving it here.
  return {make_flag(), make_flag(), make_flag(),       make_flag(), make_flag(),
          make_flag(), make_flag(), make_flag(paused), make_flag()};
}

void request_pass_stop(const SharedFlag& pass_stop) {
  if (pass_stop) {
    // Stored before the wake-up: a thread in an atomic wait checks the value again when notified
    // and would sleep on if it were still false.
    pass_stop->store(true);
    pass_stop->notify_all();
  }
}

void request_runner_stop(const SharedFlag& stop, const SharedFlag& pass_stop) {
  request_pass_stop(pass_stop);
  if (stop) {
    stop->store(true);
    stop->notify_all();
  }
}

RunnerHandle::~RunnerHandle() {
  // Asked before the join, which would otherwise wait for a runner that nobody told to end. A
  // moved-from handle has empty flags and no thread, so nothing happens for it.
  request_runner_stop(stop, pass_stop);
  if (!thread.joinable()) {
    return;
  }
  // Never joined from the runner's own thread (the reaper joins); should it happen, the thread
  // is let go rather than waited for forever.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace vandu
