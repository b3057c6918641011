#include "syncd/runner_handle.h"

namespace vandu {

void flush_activity(RunnerStatus& status) {
  std::lock_guard lock(status.recent_mu);
  std::vector<ActivityEvent> taken = status.progress->take_activity();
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

RunnerHandle::~RunnerHandle() {
  if (stop) {
    stop->store(true);
    stop->notify_all();
  }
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
