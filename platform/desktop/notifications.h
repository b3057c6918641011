// The desktop's notification server (org.freedesktop.Notifications) on the session bus, through
// GDBus, on a connection of our own: a bus that goes away closes it without ending the process,
// and every call waits at most the time it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace vandu::platform {

struct NotifyError {
  // No session bus, or nobody serves notifications on it.
  bool no_server = false;
  std::string message;
};

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;  // plain text, or markup where the server's capabilities list body-markup
};

class NotificationBus {
 public:
  // Connects to this login's session bus.
  [[nodiscard]] static std::expected<std::unique_ptr<NotificationBus>, NotifyError>
  connect_session_bus();

  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;
  ~NotificationBus();

  // False once the bus has closed the connection.
  bool connected() const;

  // What the server supports ("body", "body-markup", ...).
  [[nodiscard]] std::expected<std::vector<std::string>, NotifyError> capabilities(
      std::chrono::milliseconds timeout);

  // Shows one notification without actions or hints, for the server's default time; the
  // server's id for it. Texts that are not valid UTF-8 have the bad bytes replaced.
  [[nodiscard]] std::expected<std::uint32_t, NotifyError> notify(
      const DesktopNotification& notification, std::chrono::milliseconds timeout);

 private:
  explicit NotificationBus(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
};

// `text` with the characters that markup gives a meaning (& < > " ') written as entities.
std::string markup_escape(std::string_view text);

}  // namespace vandu::platform
