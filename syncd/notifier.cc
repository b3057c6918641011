/*
 * Sends notifications over one session bus connection that is kept between calls and opened again
 * once it is lost. Each failure inside show_toast ends up at the same place, where the kind of
 * error decides whether it is logged. The throttle is independent of this and only remembers times
 * by key.
 */
#include "syncd/notifier.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/desktop/notifications.h"

namespace vandu {

DesktopNotifier::DesktopNotifier(LogFunction log, std::chrono::milliseconds timeout,
                                 const platform::Clock& clock)
    : log_(std::move(log)), timeout_(timeout), clock_(clock) {}

// Defined here because the header only forward-declares NotificationBus, and unique_ptr needs the
// complete type to delete it.
DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show_toast(std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  const platform::MonoTime deadline = clock_.monotonic_now() + timeout_;
  // Both bus calls draw on one deadline: if the first uses 1500 of 2000 ms, the second gets 500.
  // The floor of 1 ms keeps a passed deadline from giving a zero or negative time-out.
  const auto remaining = [&] {
    return std::max(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.monotonic_now()));
  };
  const auto shown = [&]() -> std::expected<void, platform::NotifyError> {
    if (!bus_ || !bus_->connected()) {
      bus_.reset();
      auto bus = platform::NotificationBus::connect_session_bus();
      if (!bus) {
        return std::unexpected(std::move(bus.error()));
      }
      bus_ = std::move(*bus);
    }
    auto capabilities = bus_->capabilities(remaining());
    if (!capabilities) {
      return std::unexpected(std::move(capabilities.error()));
    }
    const bool markup = std::ranges::find(*capabilities, "body-markup") != capabilities->end();
    platform::DesktopNotification notification{
        "Vandu", std::string(title), markup ? platform::markup_escape(body) : std::string(body)};
    auto sent = bus_->notify(notification, remaining());
    if (!sent) {
      return std::unexpected(std::move(sent.error()));
    }
    return {};
  }();
  if (shown) {
    told_no_server_ = false;
    return;
  }
  // Other kinds of failure are logged each time and leave the flag as it is.
  if (shown.error().no_server) {
    if (told_no_server_) {
      return;
    }
    told_no_server_ = true;
  }
  if (log_) {
    log_(fmt::format("could not show a notification: {}", shown.error().message));
  }
}

bool NotifyThrottle::should_notify(std::string_view key, std::chrono::seconds interval) {
  const platform::MonoTime now = clock_.monotonic_now();
  auto found = shown_.find(key);
  // The cast drops fractions, so 59.9 s counts as 59 and is still refused for an interval of 60. A
  // refusal keeps the old time, so frequent calls cannot push the next notification back.
  if (found != shown_.end() &&
      std::chrono::duration_cast<std::chrono::seconds>(now - found->second) < interval) {
    return false;
  }
  shown_.insert_or_assign(std::string(key), now);
  return true;
}

}  // namespace vandu
