/*
 * Puts one tray item and its menu on the shared session bus and keeps panels up to date with both.
 * create() exports the item, then builds the menu, and only then watches for the watcher's name;
 * each time that name appears, register_with_watcher() announces the item, and the reply ends in
 * the shown or hidden handler. Panels read the item through get_property, and clicks come back
 * through method_call and menu_item_activated. menu_items_ and shown_ run in parallel: one index
 * means the same entry in both, which show_menu() and the click callback rely on.
 */
#include "platform/desktop/status_notifier_item.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>

#include "platform/internal_error.h"

namespace vandu::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The menu server is created on this path and the Menu property reports it; if the two differed, a
// panel would find no menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Once this has passed without a reply, the registration ends as an error and the hidden handler
// gets its text.
constexpr int kRegisterTimeoutMs = 10'000;

// GDBus checks incoming calls against this description before the callbacks see them, so a
// property or method that is not listed here never reaches them. A property added here also needs
// a branch in get_property that returns exactly the type given, for example 's' for Title.
constexpr const char* kItemXml =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionMovieName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'>"
    "   <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "  </method>"
    "  <method name='Activate'>"
    "   <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "  </method>"
    "  <method name='SecondaryActivate'>"
    "   <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "  </method>"
    "  <method name='Scroll'>"
    "   <arg name='delta' type='i' direction='in'/>"
    "   <arg name='orientation' type='s' direction='in'/>"
    "  </method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewAttentionIcon'/>"
    "  <signal name='NewOverlayIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<char, GFree>;

// Bus strings must be UTF-8; an e-mail address or a server text need not be.
std::string valid_utf8(std::string_view text) {
  // Invalid bytes come back as U+FFFD. The length is passed because a string_view need not end in
  // a NUL.
  GlibText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// A menu label marks its mnemonic with '_'; ours have none, so every '_' is doubled.
std::string menu_label(std::string_view text) {
  std::string label;
  // Going byte by byte is enough: in UTF-8 the byte for '_' cannot occur inside a longer
  // character. "a_b" becomes "a__b", which a panel draws as "a_b".
  for (char c : valid_utf8(text)) {
    label += c;
    if (c == '_') {
      label += '_';
    }
  }
  return label;
}

// Frees `error`, so the caller must not use it again. The strip removes the "GDBus.Error:name:"
// prefix that GDBus puts before a remote error's text, and leaves local errors as they are.
std::string take_message(GError* error) {
  if (error == nullptr) {
    return "unknown error";
  }
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message;
  g_error_free(error);
  return message;
}

GDBusInterfaceInfo* item_interface() {
  // Parsed on the first call and kept until the process ends, so the interface pointer returned
  // below stays valid for every registration.
  static GDBusNodeInfo* const node = [] {
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (info == nullptr) {
      throw InternalError("the tray item's interface cannot fail here: " + take_message(error));
    }
    return info;
  }();
  return node->interfaces[0];
}

// The picture as StatusNotifierItem pixmaps carry it: ARGB32 in network byte order.
GVariant* pixmap_variant(const TrayIconPicture& picture) {
  // Alpha moves from the last byte of each pixel to the first: R, G, B, A of 10, 20, 30, 255
  // become 255, 10, 20, 30. Writing single bytes gives the same order on any processor.
  std::vector<std::uint8_t> argb(picture.rgba.size());
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    argb[i] = picture.rgba[i + 3];
    argb[i + 1] = picture.rgba[i];
    argb[i + 2] = picture.rgba[i + 1];
    argb[i + 3] = picture.rgba[i + 2];
  }
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // The array variant copies the bytes, so `argb` may go away when this function returns.
  g_variant_builder_add_value(
      &pixmaps, g_variant_new("(ii@ay)", picture.width, picture.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                        argb.size(), sizeof(std::uint8_t))));
  // Sinking the floating reference makes the caller an owner; the item keeps this variant for its
  // whole life and its destructor drops it.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// The result is floating: whoever receives it, GDBus or an enclosing g_variant_new, takes it over,
// so callers do not unref it.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Sets the properties of `item` that differ between `entry` and `shown`, or all that apply when
// `shown` is null, as for a new item. Each property that is set can go out to the panel as a
// change, so ticking one check entry sends its toggle state and not its label.
void set_entry(DbusmenuMenuitem* item, const TrayMenuEntry& entry, const TrayMenuEntry* shown) {
  if (shown == nullptr || shown->label != entry.label) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   menu_label(entry.label).c_str());
  }
  if (shown == nullptr || shown->enabled != entry.enabled) {
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  }
  if (entry.kind == TrayMenuEntry::Kind::Check &&
      (shown == nullptr || shown->checked != entry.checked)) {
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                     : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

// The caller owns the one reference of the returned item. A separator gets its type and nothing
// else, and show_menu() likewise leaves separators alone.
DbusmenuMenuitem* new_menu_item(const TrayMenuEntry& entry) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (entry.kind == TrayMenuEntry::Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return item;
  }
  if (entry.kind == TrayMenuEntry::Kind::Check) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
  }
  set_entry(item, entry, nullptr);
  return item;
}

}  // namespace

// The C callbacks. An exception cannot pass through GLib's frames, so none may leave them: one
// that would ends the process through the terminate handler, which reports it.
struct StatusNotifierItem::Callbacks {
  static void method_call(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) noexcept {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Answered before the handler runs, so the panel does not wait for it. This also uses up
    // `invocation`, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A left click; a right click (ContextMenu) opens the menu in the panel by itself, and the
    // middle click and the wheel do nothing.
    if (g_str_equal(method, "Activate") && self->handlers_.activated) {
      self->handlers_.activated();
    }
  }

  // GDBus takes over the returned variant: a floating one is consumed, and any other loses one
  // reference. A null return must come with `error` set.
  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError** error, gpointer data) noexcept {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view property = name;
    if (property == "Category") {
      return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
      return g_variant_new_string(self->id_.c_str());
    }
    if (property == "Title") {
      return g_variant_new_string(self->title_.c_str());
    }
    if (property == "Status") {
      return g_variant_new_string("Active");
    }
    if (property == "WindowId") {
      return g_variant_new_int32(0);
    }
    if (property == "IconPixmap") {
      // The extra reference is the one GDBus drops; without it each read would use up the item's
      // own.
      return g_variant_ref(self->pixmap_);
    }
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
      return no_pixmaps();
    }
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (property == "ToolTip") {
      // The text goes into the third field, the tooltip's title.
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->tooltip_.c_str(), "");
    }
    if (property == "ItemIsMenu") {
      return g_variant_new_boolean(FALSE);
    }
    if (property == "Menu") {
      return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Runs for a watcher that is already there when the watch starts and again for each later one,
  // so the item is registered anew after a panel restarts.
  static void watcher_appeared(GDBusConnection*, const char*, const char* owner,
                               gpointer data) noexcept {
    static_cast<StatusNotifierItem*>(data)->register_with_watcher(owner);
  }

  // Also runs when the watch starts and nobody owns the name, so the caller learns of a missing
  // panel without waiting for one to leave.
  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) noexcept {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (self->handlers_.hidden) {
      self->handlers_.hidden("nothing shows tray icons on the session bus (no " +
                             std::string(kWatcherName) + ")");
    }
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      auto* self = static_cast<StatusNotifierItem*>(data);
      if (self->handlers_.shown) {
        self->handlers_.shown();
      }
      return;
    }
    // A cancelled call belongs to an item that is gone: `data` must not be touched.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string message = take_message(error);
    if (self->handlers_.hidden) {
      self->handlers_.hidden(std::string(kWatcherName) + " refused the icon: " + message);
    }
  }

  static void menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) noexcept {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // The item's place in menu_items_ is the entry's position in the caller's menu, with
    // separators counted: in Open, separator, Quit, a click on Quit reports 2.
    const auto found = std::find(self->menu_items_.begin(), self->menu_items_.end(), item);
    if (found == self->menu_items_.end()) {
      return;
    }
    const auto position = static_cast<std::size_t>(found - self->menu_items_.begin());
    // A panel offers no disabled entry; a click that names one anyway is not acted on.
    const TrayMenuEntry& entry = self->shown_[position];
    if (entry.kind == TrayMenuEntry::Kind::Separator || !entry.enabled) {
      return;
    }
    if (self->handlers_.clicked) {
      self->handlers_.clicked(position);
    }
  }
};

[[nodiscard]] std::expected<std::unique_ptr<StatusNotifierItem>, std::string>
StatusNotifierItem::create(std::string_view id, std::string_view title,
                           const TrayIconPicture& picture, std::vector<TrayMenuEntry> menu,
                           Handlers handlers) {
  GError* error = nullptr;
  // This is the process-wide shared connection, and the call returns a reference that the
  // destructor gives back.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    return std::unexpected("no session bus: " + take_message(error));
  }
  // A session bus that goes away takes the icon with it, never the service.
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  // From here on each early return runs the destructor on a half-built item, which is why that
  // checks the watch, the menu and the registration before releasing them.
  std::unique_ptr<StatusNotifierItem> self(new StatusNotifierItem());
  self->connection_ = connection;
  self->cancellable_ = g_cancellable_new();
  self->id_ = valid_utf8(id);
  self->title_ = valid_utf8(title);
  self->tooltip_ = self->title_;
  self->handlers_ = std::move(handlers);
  // Stands before the registration because the destructor unrefs pixmap_ without a null check, and
  // the first early return after this point already needs it.
  self->pixmap_ = pixmap_variant(picture);

  static const GDBusInterfaceVTable vtable = {
      Callbacks::method_call, Callbacks::get_property, nullptr, {}};
  // Zero is never a valid registration id; it means failure with `error` set, for instance when
  // the path is already taken on this connection.
  self->registration_ = g_dbus_connection_register_object(connection, kItemPath, item_interface(),
                                                          &vtable, self.get(), nullptr, &error);
  if (self->registration_ == 0) {
    return std::unexpected("could not put the tray icon on the session bus: " +
                           take_message(error));
  }

  self->menu_root_ = dbusmenu_menuitem_new();
  for (const TrayMenuEntry& entry : menu) {
    DbusmenuMenuitem* item = new_menu_item(entry);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(Callbacks::menu_item_activated), self.get());
    // The root takes a reference of its own, so the one from new_menu_item() stays with
    // menu_items_ until the destructor.
    dbusmenu_menuitem_child_append(self->menu_root_, item);
    self->menu_items_.push_back(item);
  }
  self->shown_ = std::move(menu);
  self->menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(self->menu_server_, self->menu_root_);

  // Comes last because a watcher that appears leads to registration, after which a panel may read
  // the item and its menu at once. The callbacks run from the main context and not inside this
  // call.
  self->watch_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Callbacks::watcher_appeared,
      Callbacks::watcher_vanished, self.get(), nullptr);
  return self;
}

// Sources of callbacks are cut off before the data they use is released: first the watch, then a
// pending registration, then the menu's signals.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_ != 0) {
    g_bus_unwatch_name(watch_);
  }
  // A registration still under way now finishes with the cancelled error, the case in which
  // registered() leaves its `data` alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (DbusmenuMenuitem* item : menu_items_) {
    // The menu root still holds the item at this point, so the unref alone would leave a signal
    // connected to a destroyed object.
    g_signal_handlers_disconnect_by_data(item, this);
    g_object_unref(item);
  }
  if (menu_server_ != nullptr) {
    g_object_unref(menu_server_);
  }
  if (menu_root_ != nullptr) {
    g_object_unref(menu_root_);
  }
  if (registration_ != 0) {
    g_dbus_connection_unregister_object(connection_, registration_);
  }
  g_variant_unref(pixmap_);
  // Replies still queued (to the click that ended the tray, say) go out before the connection
  // can close.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// Entries are updated in place, so indexes and signal connections made in create() stay good; a
// change in number or kind breaks that rule and throws.
void StatusNotifierItem::show_menu(const std::vector<TrayMenuEntry>& menu) {
  if (menu.size() != shown_.size()) {
    throw InternalError("the tray menu keeps its entries");
  }
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (menu[i].kind != shown_[i].kind) {
      throw InternalError("the tray menu keeps its entries");
    }
    if (menu[i].kind != TrayMenuEntry::Kind::Separator && menu[i] != shown_[i]) {
      // set_entry() compares with the old state, so shown_ may be updated only after it.
      set_entry(menu_items_[i], menu[i], &shown_[i]);
      shown_[i] = menu[i];
    }
  }
}

void StatusNotifierItem::set_tooltip(std::string_view text) {
  // Compared after the UTF-8 repair, since tooltip_ holds repaired text; otherwise a text with
  // invalid bytes would look new on each call.
  std::string tooltip = valid_utf8(text);
  if (tooltip == tooltip_) {
    return;
  }
  tooltip_ = std::move(tooltip);
  // The signal carries no text: a panel answers it by reading ToolTip again, so tooltip_ must
  // already hold the new value.
  g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, "NewToolTip",
                                nullptr, nullptr);
}

// Returns at once; registered() gets the outcome later. The call goes to the unique name of the
// watcher that appeared, so it cannot land on a successor that takes over the name in between.
void StatusNotifierItem::register_with_watcher(const char* watcher_owner) {
  const char* own_name = g_dbus_connection_get_unique_name(connection_);
  g_dbus_connection_call(connection_, watcher_owner, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", own_name), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancellable_,
                         Callbacks::registered, this);
}

}  // namespace vandu::platform
