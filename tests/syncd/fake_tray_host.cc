/*
 * Plays the panel side of the tray protocol against an item under test, across the session bus.
 * Three threads meet here: the host's own runs the main loop and answers registrations and
 * property reads, GDBus's worker thread runs the signal filter, and the test's thread makes
 * blocking calls to the item and reads the records. mu_ guards those records, and changed_ wakes
 * the test's thread both for readiness and for a new registration. The bus name that
 * wait_for_item() returns is what the reading and clicking methods take.
 */
#include "tests/syncd/fake_tray_host.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

namespace vandu::testing {
namespace {

// GDBus serves reads of these properties by asking Hooks::get_property() for the value, whose type
// must be the one declared here.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

constexpr int kCallTimeoutMs = 30'000;
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Makes one blocking call to the item and gives the caller an owned reply, or null on an error,
// which includes a reply of another type than reply_type. A null reply_type accepts whatever
// comes. Floating parameters are consumed by the call.
GVariant* call(GDBusConnection* connection, const std::string& item, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, item.c_str(), path, interface, method, parameters,
                                  reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
  }
  return reply;
}

std::string string_of(GVariant* properties, const char* key, const char* fallback) {
  const char* value = nullptr;
  // Fails for a missing key and for a value that is no string; the pointer is lent by properties,
  // so the return value copies the text.
  if (g_variant_lookup(properties, key, "&s", &value)) {
    return value;
  }
  return fallback;
}

}  // namespace

// The callbacks that GDBus needs as plain functions, nested so that they reach the private records
// while the header stays free of GIO. The object comes back through the user data pointer.
// method_call() and get_property() run on the host's thread.
struct FakeTrayHost::Hooks {
  static void method_call(GDBusConnection*, const char* sender, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (!g_str_equal(method, "RegisterStatusNotifierItem")) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // Answered with an error before anything is recorded, so registered() stays empty for a host
    // that refuses.
    if (self->registrations_ == Registrations::Refused) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no room in this panel");
      return;
    }
    // An item at :1.7 that registers "/StatusNotifierItem" is recorded as ":1.7"; one that
    // registers "org.example.Item" is recorded under that name. Either can be the destination of
    // later calls.
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A bus name, or an object path on the sender's connection.
    const std::string name = service[0] == '/' ? sender : service;
    {
      // Recorded before the reply goes out, so an item whose registration has returned is already
      // in the list.
      std::lock_guard lock(self->mu_);
      self->registered_.push_back(name);
    }
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) {
      return g_variant_new_boolean(TRUE);
    }
    if (g_str_equal(name, "ProtocolVersion")) {
      return g_variant_new_int32(0);
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mu_);
    for (const std::string& item : self->registered_) {
      g_variant_builder_add(&items, "s", item.c_str());
    }
    return g_variant_builder_end(&items);
  }

  // Runs on the connection's own thread, for every message in the order they came.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    // Returning the message passes it on to GDBus's usual handling; null would swallow it, along
    // with the replies our own calls wait for.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) {
      return message;
    }
    auto* self = static_cast<FakeTrayHost*>(data);
    const std::string_view member = g_dbus_message_get_member(message);
    std::lock_guard lock(self->mu_);
    if (member == "NewToolTip") {
      ++self->tooltip_signals_;
    } else if (member == "ItemsPropertiesUpdated") {
      ++self->property_signals_;
      GVariant* body = g_dbus_message_get_body(message);
      // The count goes up whatever the body looks like; labels are read when its type fits. The
      // first array holds (id, changed properties), the second (id, removed names). Changes of
      // {label: "Pause"} for entry 3 and {enabled: false} for entry 5 in one message count as one
      // signal and add the one label "Pause".
      if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(a(ia{sv})a(ias))"))) {
        GVariant* updated = g_variant_get_child_value(body, 0);
        for (gsize i = 0; i < g_variant_n_children(updated); ++i) {
          GVariant* entry = g_variant_get_child_value(updated, i);
          GVariant* properties = g_variant_get_child_value(entry, 1);
          const char* label = nullptr;
          if (g_variant_lookup(properties, "label", "&s", &label)) {
            self->updated_labels_.emplace_back(label);
          }
          g_variant_unref(properties);
          g_variant_unref(entry);
        }
        g_variant_unref(updated);
      }
    }
    return message;
  }
};

FakeTrayHost::FakeTrayHost(Registrations registrations) : registrations_(registrations) {
  thread_ = std::thread([this] { run(); });
  // Without this wait a test could start its item before the watcher's name is owned, and its
  // first calls could find connection_ unset.
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return ready_; });
}

FakeTrayHost::~FakeTrayHost() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  // The signal filter wrote the records on GDBus's worker thread under the lock: taking it once
  // more orders those writes before the records go.
  std::lock_guard lock(mu_);
}

std::vector<std::string> FakeTrayHost::registered() const {
  std::lock_guard lock(mu_);
  return registered_;
}

// An earlier registration satisfies the wait at once: a test that expects a second item may still
// get the first.
std::string FakeTrayHost::wait_for_item() const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, kWaitLimit, [this] { return !registered_.empty(); });
  return registered_.empty() ? "" : registered_.back();
}

// Reads the entries directly under the root; deeper submenus are not walked. The call can block
// the test's thread because GDBus's worker receives the reply, without the host's loop.
std::vector<HostMenuEntry> FakeTrayHost::menu(const std::string& item) const {
  // Asks from the root, id 0, for the full depth (-1) and, with no names listed, for all
  // properties.
  GVariant* reply =
      call(connection_, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  std::vector<HostMenuEntry> entries;
  if (reply == nullptr) {
    return entries;
  }
  // The reply is (revision, root) and the root (id, properties, children).
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children come as variants, so each has to be unboxed before its fields can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    HostMenuEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    // dbusmenu lets an item omit properties that have their default value, so a missing key gives
    // the default: an entry that carries just a label reads as standard, enabled and without a
    // toggle.
    entry.type = string_of(properties, "type", "standard");
    entry.label = string_of(properties, "label", "");
    entry.toggle_type = string_of(properties, "toggle-type", "");
    // GLib writes a gboolean, which is an int, so the bool field can't be handed to the lookup
    // directly.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
      entry.enabled = enabled;
    }
    g_variant_lookup(properties, "toggle-state", "i", &entry.toggle_state);
    entries.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

bool FakeTrayHost::click(const std::string& item, int id) const {
  GVariant* reply =
      call(connection_, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool FakeTrayHost::call_item(const std::string& item, const char* method) const {
  GVariant* reply = call(connection_, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         method, g_variant_new("(ii)", 0, 0), nullptr);
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Unpacks the (v) of a Properties.Get reply. The value is a reference of its own that outlives the
// reply, and the caller has to release it; null stands for a failed call.
GVariant* FakeTrayHost::get_property(const std::string& item, const char* name) const {
  GVariant* reply =
      call(connection_, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (reply == nullptr) {
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string FakeTrayHost::text_property(const std::string& item, const char* name) const {
  GVariant* value = get_property(item, name);
  std::string text;
  if (value != nullptr && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                           g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))) {
    text = g_variant_get_string(value, nullptr);
  }
  if (value != nullptr) {
    g_variant_unref(value);
  }
  return text;
}

// A missing property, one of another type and a real false give the same result.
bool FakeTrayHost::bool_property(const std::string& item, const char* name) const {
  GVariant* value = get_property(item, name);
  bool result = false;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    result = g_variant_get_boolean(value);
  }
  if (value != nullptr) {
    g_variant_unref(value);
  }
  return result;
}

std::vector<HostPixmap> FakeTrayHost::icon_pixmaps(const std::string& item) const {
  GVariant* value = get_property(item, "IconPixmap");
  std::vector<HostPixmap> pixmaps;
  if (value == nullptr) {
    return pixmaps;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* entry = g_variant_get_child_value(value, i);
      HostPixmap pixmap;
      g_variant_get_child(entry, 0, "i", &pixmap.width);
      g_variant_get_child(entry, 1, "i", &pixmap.height);
      GVariant* bytes = g_variant_get_child_value(entry, 2);
      // The elements are single bytes, so size is a byte count; 22 by 22 pixels at four bytes each
      // make 1936. The count is not compared with the width and height here. data points into
      // bytes, so it is copied before the unref.
      gsize size = 0;
      const auto* data =
          static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      pixmap.argb.assign(data, data + size);
      pixmaps.push_back(std::move(pixmap));
      g_variant_unref(bytes);
      g_variant_unref(entry);
    }
  }
  g_variant_unref(value);
  return pixmaps;
}

std::string FakeTrayHost::tooltip_title(const std::string& item) const {
  GVariant* value = get_property(item, "ToolTip");
  std::string title;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* text = nullptr;
    // Index 2 is the title, after the icon name and the pixmaps.
    g_variant_get_child(value, 2, "&s", &text);
    title = text;
  }
  if (value != nullptr) {
    g_variant_unref(value);
  }
  return title;
}

std::size_t FakeTrayHost::tooltip_signals() const {
  std::lock_guard lock(mu_);
  return tooltip_signals_;
}

std::size_t FakeTrayHost::property_signals() const {
  std::lock_guard lock(mu_);
  return property_signals_;
}

std::vector<std::string> FakeTrayHost::updated_labels() const {
  std::lock_guard lock(mu_);
  return updated_labels_;
}

void FakeTrayHost::run() {
  context_ = g_main_context_new();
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
  if (error != nullptr) {
    ADD_FAILURE() << "fake tray host: " << error->message;
    g_clear_error(&error);
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {Hooks::method_call, Hooks::get_property, nullptr, {}};
  guint object = 0;
  guint filter = 0;
  guint signals = 0;
  if (connection_ != nullptr) {
    // In place before the name is requested, so that what an item signals after registering is
    // counted from the start.
    filter = g_dbus_connection_add_filter(connection_, Hooks::filter, this, nullptr);
    // Every signal on the bus comes to this connection, so that the filter sees the item's.
    signals = g_dbus_connection_signal_subscribe(
        connection_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer) {},
        nullptr, nullptr);
    object =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    // The flag 4 asks the bus not to queue us behind a present owner; a name already taken then
    // gives a result other than 1, and a failed call leaves 0.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (result != 1) {
      ADD_FAILURE() << "fake tray host did not get the watcher's name";
    }
  }
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  changed_.notify_all();

  g_main_loop_run(loop_);

  // The callbacks are taken off before the connection is closed and released, as the object and
  // the filter hold a pointer to this host.
  if (connection_ != nullptr) {
    g_dbus_connection_unregister_object(connection_, object);
    g_dbus_connection_signal_unsubscribe(connection_, signals);
    g_dbus_connection_remove_filter(connection_, filter);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_dbus_node_info_unref(info);
  // What the unsubscription left for this context to finish.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace vandu::testing
