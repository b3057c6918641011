// A panel for tests: it owns org.kde.StatusNotifierWatcher on the session bus that the test
// started, records the items that register with it, and reads and drives an item the way a
// panel does (its properties, its menu through com.canonical.dbusmenu, clicks). The watcher runs
// its own main loop on a thread of its own; the reading calls are made from the test's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace vandu::testing {

struct HostMenuEntry {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool enabled = true;
  std::string toggle_type;  // "checkmark" for a check item
  int toggle_state = -1;
};

struct HostPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

class FakeTrayHost {
 public:
  enum class Registrations { Accepted, Refused };

  // Serves the watcher; returns once the name is owned.
  explicit FakeTrayHost(Registrations registrations = Registrations::Accepted);
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;
  // Releases the name and leaves the bus.
  ~FakeTrayHost();

  // The bus names of the items that registered, oldest first.
  std::vector<std::string> registered() const;
  // The last registered item, after waiting for one; "" when none came in time.
  std::string wait_for_item() const;

  // The item's menu, as GetLayout gives it; empty when the call failed.
  std::vector<HostMenuEntry> menu(const std::string& item) const;
  // Sends the "clicked" event for the entry `id`; false when the call failed.
  bool click(const std::string& item, int id) const;
  // Calls a method of the item without arguments of its own: "Activate", "ContextMenu" or
  // "SecondaryActivate" (each with the point 0, 0).
  bool call_item(const std::string& item, const char* method) const;

  // Properties of the item; the text of a string or object path property, "" when missing.
  std::string text_property(const std::string& item, const char* name) const;
  bool bool_property(const std::string& item, const char* name) const;
  std::vector<HostPixmap> icon_pixmaps(const std::string& item) const;
  std::string tooltip_title(const std::string& item) const;

  // What the item has signalled so far: the number of NewToolTip and ItemsPropertiesUpdated
  // signals, and every label carried by the latter, in order. Signals are counted as they come
  // off the connection, so a signal sent before the answer to a call of ours is counted when
  // that call returns.
  std::size_t tooltip_signals() const;
  std::size_t property_signals() const;
  std::vector<std::string> updated_labels() const;

 private:
  struct Hooks;
  friend struct Hooks;

  void run();
  GVariant* get_property(const std::string& item, const char* name) const;

  const Registrations registrations_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  std::vector<std::string> registered_;
  std::size_t tooltip_signals_ = 0;
  std::size_t property_signals_ = 0;
  std::vector<std::string> updated_labels_;
  std::thread thread_;
};

}  // namespace vandu::testing
