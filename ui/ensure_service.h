// Making sure that the service answers: one status request; when it fails, the service is
// started and asked again up to 50 times, 200 ms apart, stopping at the first answer. A service
// that did not answer in time is there already (a second one would not start), so that ends the
// tries at once instead of making the window wait fifty status time limits. Runs on the main
// thread before the window opens, and on the worker of the service-down screen's "Retry". The
// outcome is not reported: callers find out by their own next request.
#pragma once

#include <chrono>

#include "platform/clock.h"
#include "ui/launcher.h"
#include "ui/service_client.h"

namespace vandu::ui {

inline constexpr int kServiceStartTries = 50;
inline constexpr std::chrono::milliseconds kServiceStartPause{200};

void ensure_service_running(const ServiceClient& client, Launcher& launcher,
                            const platform::Clock& clock);

}  // namespace vandu::ui
