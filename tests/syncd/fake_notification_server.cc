/*
 * Plays the desktop's notification service for code under test, on a thread with its own main
 * context and bus connection. run() sets up the connection, the object and the name, then lets the
 * waiting constructor go on; from there GDBus hands incoming calls to handle() on that same
 * thread. Notify calls are copied into received_, which the test reads under mu_ from its own
 * thread. The destructor queues a quit for the loop and joins, and run() does the teardown before
 * its thread ends.
 */
#include "tests/syncd/fake_notification_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace vandu::testing {
namespace {

// GDBus checks incoming arguments against these signatures before it calls handle(), so the Notify
// arguments here must stay in step with the format string that handle() unpacks them with.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>)";

}  // namespace

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities,
                                               Replies replies)
    : capabilities_(std::move(capabilities)), replies_(replies) {
  // Started in the body, when the members that run() uses are built.
  thread_ = std::thread([this] { run(); });
  // ready_ is set under mu_ after context_ and loop_, so the destructor can read both once this
  // wait is over.
  std::unique_lock lock(mu_);
  ready_cv_.wait(lock, [this] { return ready_; });
}

FakeNotificationServer::~FakeNotificationServer() {
  // Queued on the server's context, so the quit runs inside the loop; a direct g_main_loop_quit()
  // that came before g_main_loop_run() would be lost and the join would hang.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

std::vector<ReceivedNotification> FakeNotificationServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void FakeNotificationServer::handle(const char* method, void* raw_parameters,
                                    GDBusMethodInvocation* invocation) {
  GVariant* parameters = static_cast<GVariant*>(raw_parameters);
  if (g_str_equal(method, "GetCapabilities")) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& capability : capabilities_) {
      g_variant_builder_add(&list, "s", capability.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    return;
  }
  if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "vandu", "1", "1.2"));
    return;
  }
  ReceivedNotification got;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  // The & forms lend pointers into parameters, hence the copies below; the two iterators are new
  // and have to be freed here.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &got.replaces_id, &icon, &summary, &body,
                &actions, &hints, &got.expire_timeout);
  got.app_name = app;
  got.app_icon = icon;
  got.summary = summary;
  got.body = body;
  const char* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) {
    got.actions.emplace_back(action);
  }
  got.hint_count = g_variant_iter_n_children(hints);
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  std::size_t id = 0;
  {
    // The id is the count after the push: the first Notify gets 1, the second 2, and 0 is not
    // given out.
    std::lock_guard lock(mu_);
    received_.push_back(std::move(got));
    id = received_.size();
  }
  // The call is recorded but its invocation kept, so the client goes on waiting until run()
  // answers it on the way out. No lock: unanswered_ is used on the server's thread alone.
  if (replies_ == Replies::Never) {
    unanswered_.push_back(invocation);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
}

void FakeNotificationServer::run() {
  context_ = g_main_context_new();
  // GDBus delivers calls to the context that is thread-default when the object is registered, so
  // this has to come first.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);

  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<FakeNotificationServer*>(self)->handle(method, parameters, invocation);
      },
      nullptr,
      nullptr,
      {}};
  guint object = 0;
  if (connection_ != nullptr) {
    object =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
  }
  // A failure is reported but does not end run(): ready_ must still be set, or the constructor
  // would wait forever.
  if (error != nullptr) {
    ADD_FAILURE() << "fake notification server: " << error->message;
    g_clear_error(&error);
  }
  // Owning the name synchronously: the reply tells whether we are its primary owner.
  if (connection_ != nullptr) {
    // Asked for after the object is registered, so a client that sees the name finds the object
    // behind it.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    if (result != 1) {
      ADD_FAILURE() << "fake notification server did not get the name";
    }
  }
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();

  g_main_loop_run(loop_);

  // Each reply also releases its invocation, and needs the connection still open.
  for (GDBusMethodInvocation* invocation : unanswered_) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "server gone");
  }
  if (connection_ != nullptr) {
    g_dbus_connection_unregister_object(connection_, object);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace vandu::testing
