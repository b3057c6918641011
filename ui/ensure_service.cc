// Starting the service when none answers.
#include "ui/ensure_service.h"

namespace vandu::ui {

namespace {

// An answer, or a service that is there but did not answer in time.
bool answers_or_hangs(const ServiceClient& client) {
  auto status = client.request(StatusRequest{});
  return status || status.error().kind == IpcError::Kind::NoAnswer;
}

}  // namespace

void ensure_service_running(const ServiceClient& client, Launcher& launcher,
                            const platform::Clock& clock) {
  if (answers_or_hangs(client)) {
    return;
  }
  launcher.start_service();
  for (int i = 0; i < kServiceStartTries; ++i) {
    clock.sleep_for(kServiceStartPause);
    if (answers_or_hangs(client)) {
      return;
    }
  }
}

}  // namespace vandu::ui
