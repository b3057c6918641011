// A tray icon of our own: an org.kde.StatusNotifierItem on the session bus through GDBus, with
// its menu served by libdbusmenu-glib. A panel shows it once the item has registered with
// org.kde.StatusNotifierWatcher; the item watches that name and registers again whenever a
// watcher appears, so a panel that starts (or restarts) after us still shows it.
//
// Everything runs on GLib's default main context: the caller creates the item and runs that
// context on one thread, and the handlers are called there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GCancellable GCancellable;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace vandu::platform {

// One entry of the icon's menu as it is shown.
struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string label;  // shown as it is: no character marks a keyboard mnemonic
  bool enabled = true;
  bool checked = false;  // check entries only
  bool operator==(const TrayMenuEntry&) const = default;
};

// The icon's picture: rows of straight-alpha RGBA pixels, top row first.
struct TrayIconPicture {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void()> activated;               // the icon was clicked
    std::function<void(std::size_t)> clicked;      // an enabled menu entry, by its position
    std::function<void()> shown;                   // a watcher took the item
    std::function<void(std::string_view)> hidden;  // why no panel shows it
  };

  // Connects to the session bus and puts the item and its menu on it. The error says why there
  // is no item (no session bus).
  [[nodiscard]] static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(
      std::string_view id, std::string_view title, const TrayIconPicture& picture,
      std::vector<TrayMenuEntry> menu, Handlers handlers);

  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  // Leaves the bus; no handler is called afterwards.
  ~StatusNotifierItem();

  // Shows `menu`, which has the entries of the menu given at creation (their number and kinds);
  // only the labels and states that differ from what is shown are set.
  void show_menu(const std::vector<TrayMenuEntry>& menu);

  // Sets the tooltip's text, when it differs from the one shown.
  void set_tooltip(std::string_view text);

 private:
  struct Callbacks;
  friend struct Callbacks;

  StatusNotifierItem() = default;

  void register_with_watcher(const char* watcher_owner);

  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  unsigned registration_ = 0;
  unsigned watch_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  std::vector<DbusmenuMenuitem*> menu_items_;
  std::vector<TrayMenuEntry> shown_;
  GVariant* pixmap_ = nullptr;
  std::string id_;
  std::string title_;
  std::string tooltip_;
  Handlers handlers_;
};

}  // namespace vandu::platform
