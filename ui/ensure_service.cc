// Starting the service when none answers.
#include "ui/ensure_service.h"

namespace vandu::ui {

void ensure_service_running(const ServiceClient& client, Launcher& launcher,
                            const platform::Clock& clock) {
  if (client.request(StatusRequest{})) {
    return;
  }
  launcher.start_service();
  for (int i = 0; i < kServiceStartTries; ++i) {
    // The pause comes before the question because a service that has only just been started may
    // need a moment to answer. With 50 tries of 200 ms, the pauses alone can hold the caller for
    // 10 seconds.
    clock.sleep_for(kServiceStartPause);
    if (client.request(StatusRequest{})) {
      return;
    }
  }
}

}  // namespace vandu::ui
