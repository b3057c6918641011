// Desktop notifications of the service. The runner decides when to notify and keeps each kind
// from repeating too often through its NotifyThrottle; show_toast hands the notification to the
// desktop's notification server and never holds its caller for long (each call has a short
// time-out). A failure is one log line and nothing else; while there is no notification server
// (or no session bus) only the first failure is logged, until a notification gets through.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "syncd/log_function.h"

namespace vandu::platform {
class NotificationBus;
}

namespace vandu {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; `body` is plain text.
  virtual void show_toast(std::string_view title, std::string_view body) = 0;
};

inline constexpr std::chrono::milliseconds kNotifyTimeout{2000};

// Notifications through org.freedesktop.Notifications on the session bus, sent as "Vandu" with
// no actions; the body is escaped when the server takes markup in it. Thread-safe: calls are
// carried out one at a time.
class DesktopNotifier final : public Notifier {
 public:
  // `timeout` bounds each call as a whole, on `clock`.
  explicit DesktopNotifier(LogFunction log, std::chrono::milliseconds timeout = kNotifyTimeout,
                           const platform::Clock& clock = platform::real_clock());
  ~DesktopNotifier() override;

  void show_toast(std::string_view title, std::string_view body) override;

 private:
  LogFunction log_;
  const std::chrono::milliseconds timeout_;
  const platform::Clock& clock_;
  std::mutex mu_;
  std::unique_ptr<platform::NotificationBus> bus_;
  bool told_no_server_ = false;
};

// When each kind of notification was last shown, on the monotonic clock. One per runner, used
// from its thread only.
class NotifyThrottle {
 public:
  explicit NotifyThrottle(const platform::Clock& clock) : clock_(clock) {}

  // False when `key` was shown fewer than `interval` whole seconds ago; otherwise notes it as
  // shown now and answers true.
  bool should_notify(std::string_view key, std::chrono::seconds interval);

 private:
  const platform::Clock& clock_;
  std::map<std::string, platform::MonoTime, std::less<>> shown_;
};

}  // namespace vandu
