/*
 * Talks to the notification server by synchronous D-Bus calls on a private connection, which the
 * NotificationBus object owns from connect_session_bus until its destructor. Requests go through
 * call(), which addresses the service and has the reply's type checked; the methods then unpack
 * the reply and release it. Failures from GLib end in take_error, which also decides whether they
 * mean that there is no server.
 */
#include "platform/desktop/notifications.h"

#include <gio/gio.h>

#include <utility>

namespace vandu::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<char, GFree>;

// True when the bus does not know the service, the name has no owner or the connection is closed.
// Other errors, such as a timeout, give false, and so does a null error.
bool means_no_server(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// Takes ownership of `error`, which may be null, and frees it. Passing true for `no_server` forces
// the flag, as when connecting fails; false leaves the choice to means_no_server.
NotifyError take_error(GError* error, bool no_server) {
  NotifyError result{no_server || means_no_server(error), "unknown error"};
  if (error != nullptr) {
    // Drops the D-Bus error name that GDBus puts in front of a remote message, leaving the
    // server's own text.
    g_dbus_error_strip_remote_error(error);
    result.message = error->message;
    g_error_free(error);
  }
  return result;
}

// Bus strings must be UTF-8; a name from the disk need not be.
std::string valid_utf8(const std::string& text) {
  GlibText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// At least 1 ms: GDBus reads -1 as its own default timeout, so a negative value passed on could
// wait far longer than asked. Both 0 and -5 become 1.
int timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
}

// Consumes `parameters` when they are floating, as fresh from g_variant_new, even if the call
// fails. The caller must unref the reply. A reply of another type than `reply_type` comes back as
// an error, so the callers can unpack with a fixed format.
[[nodiscard]] std::expected<GVariant*, NotifyError> call(GDBusConnection* connection,
                                                         const char* method, GVariant* parameters,
                                                         const char* reply_type,
                                                         std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kService, kObject, kInterface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms(timeout), nullptr, &error);
  if (reply == nullptr) {
    return std::unexpected(take_error(error, false));
  }
  return reply;
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<NotificationBus>, NotifyError>
NotificationBus::connect_session_bus() {
  GError* error = nullptr;
  GlibText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    return std::unexpected(take_error(error, true));
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    return std::unexpected(take_error(error, true));
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::unique_ptr<NotificationBus>(new NotificationBus(connection));
}

NotificationBus::~NotificationBus() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool NotificationBus::connected() const {
  return !g_dbus_connection_is_closed(connection_);
}

[[nodiscard]] std::expected<std::vector<std::string>, NotifyError> NotificationBus::capabilities(
    std::chrono::milliseconds timeout) {
  auto reply = call(connection_, "GetCapabilities", nullptr, "(as)", timeout);
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  std::vector<std::string> result;
  GVariantIter* iter = nullptr;
  g_variant_get(*reply, "(as)", &iter);
  const char* capability = nullptr;
  // The format "&s" borrows the text from the reply, so each one is copied before the reply is
  // released.
  while (g_variant_iter_next(iter, "&s", &capability)) {
    result.emplace_back(capability);
  }
  g_variant_iter_free(iter);
  g_variant_unref(*reply);
  return result;
}

[[nodiscard]] std::expected<std::uint32_t, NotifyError> NotificationBus::notify(
    const DesktopNotification& notification, std::chrono::milliseconds timeout) {
  const std::string app = valid_utf8(notification.app_name);
  const std::string summary = valid_utf8(notification.summary);
  const std::string body = valid_utf8(notification.body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The 0 replaces no earlier notification, and the -1 leaves the display time to the server.
  // g_variant_new ends and consumes both builders, so they need no clearing.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", summary.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  auto reply = call(connection_, "Notify", parameters, "(u)", timeout);
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  std::uint32_t id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

std::string markup_escape(std::string_view text) {
  // The view need not end in a null, so its length is passed; the repaired text does, hence the -1
  // below. The repair comes first because the escaping expects valid UTF-8.
  GlibText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GlibText escaped(g_markup_escape_text(valid.get(), -1));
  return escaped.get();
}

}  // namespace vandu::platform
