// "Show in folder": which item or folder is shown for a relative path from outside (and which
// paths are refused before anything is opened), the file manager's ShowItems on a session bus of
// the test's own, and the folder opened in its place when no file manager answers there.
#include "platform/desktop/show_in_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/default_opener.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;
using testing::DefaultOpener;

// A synced folder with a file two folders down, a link inside that points out of it, and a link
// in place of a file.
class SyncedFolder {
 public:
  // "outside" lies beside the synced folder, so "../outside/secret.txt" names a file that really
  // exists. A refusal of it then rests on the path and not on a missing file. The first call also
  // creates the synced folder itself, which the links need.
  SyncedFolder() {
    fs::create_directories(root() / "Photos" / "2024");
    std::ofstream(root() / "Photos" / "2024" / "a b.jpg") << "jpeg";
    fs::create_directory(folder_ / "outside");
    std::ofstream(folder_ / "outside" / "secret.txt") << "secret";
    fs::create_directory_symlink(folder_ / "outside", root() / "Escape");
    fs::create_symlink(folder_ / "outside" / "secret.txt", root() / "link.txt");
  }
  fs::path root() const { return folder_ / "Synced"; }

 private:
  testing::TempFolder folder_;
};

TEST(ItemToShowTest, TheItemElseItsFolderAndNothingOutsideTheSyncedFolder) {
  const SyncedFolder synced;
  const fs::path root = synced.root();
  struct Shown {
    const char* relative;
    fs::path path;
    bool is_item;
  };
  // Only a missing last part is forgiven: "Photos/2024/gone.jpg" gives the folder "Photos/2024"
  // with is_item false, and "gone.txt" gives the synced folder itself.
  const Shown shown[] = {
      {"Photos/2024/a b.jpg", root / "Photos/2024/a b.jpg", true},
      {"Photos/2024", root / "Photos/2024", true},
      {"Photos/2024/gone.jpg", root / "Photos/2024", false},
      {"gone.txt", root, false},
      {"link.txt", root / "link.txt", true},  // the link itself, never what it points to
  };
  for (const Shown& s : shown) {
    const auto item = item_to_show(root, s.relative);
    ASSERT_TRUE(item) << s.relative << ": " << item.error();
    EXPECT_EQ(item->path, s.path) << s.relative;
    EXPECT_EQ(item->is_item, s.is_item) << s.relative;
  }
  // The first seven are refused for their form alone, even "./Photos", "Photos//2024" and
  // "Photos/", which would lead to a real folder. The others are well formed and fail on disk with
  // the system's message. "Escape/gone.txt" shows that a missing item does not fall back to a
  // folder behind a link, and "Gone/gone.txt" that the item's folder must exist.
  const std::pair<const char*, const char*> refused[] = {
      {"", "not a path inside the synced folder"},
      {"/etc/passwd", "not a path inside the synced folder"},
      {"../outside/secret.txt", "not a path inside the synced folder"},
      {"Photos/../../outside", "not a path inside the synced folder"},
      {"./Photos", "not a path inside the synced folder"},
      {"Photos//2024", "not a path inside the synced folder"},
      {"Photos/", "not a path inside the synced folder"},
      {"Escape/secret.txt", "Input/output error (os error 5)"},  // a link on the way
      {"Escape/gone.txt", "Input/output error (os error 5)"},
      {"Gone/gone.txt", "No such file or directory (os error 2)"},
      {"Photos/2024/a b.jpg/x", "Not a directory (os error 20)"},
  };
  for (const auto& [relative, error] : refused) {
    const auto item = item_to_show(root, relative);
    ASSERT_FALSE(item) << relative;
    EXPECT_EQ(item.error(), error) << relative;
  }
  // The synced folder has to be absolute and present. When it is missing there is no folder to
  // fall back to, unlike for a missing item.
  EXPECT_EQ(item_to_show("Synced", "Photos").error(), "the synced folder is not an absolute path");
  EXPECT_EQ(item_to_show(root / "Gone", "a.txt").error(), "No such file or directory (os error 2)");
}

// A file manager on the test's session bus that records the items it is asked to show.
class FakeFileManager {
 public:
  // Returns only when run() has finished its setup, so a test can call the file manager at once.
  // The wait checks ready_, so a notification sent before the wait began is not lost.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    // The quit is queued on the thread's own context and so runs inside its loop. A direct call
    // could come between ready_ and g_main_loop_run, which would then start and never stop.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the members below until it ends, so it must be joined before they are
    // destroyed.
    thread_.join();
  }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default when the object was
    // registered. It is pushed before any of that, so the calls arrive in the loop run further
    // down.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, not the process-wide one that g_bus_get shares, so closing it at
    // the end takes nothing away from the code under test.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    // Declares ShowItems with a list of strings and one string. The "(as&s)" used to unpack the
    // call has to match this signature.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.freedesktop.FileManager1">
             <method name="ShowItems"><arg direction="in" type="as"/>
               <arg direction="in" type="s"/></method>
           </interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          auto* manager = static_cast<FakeFileManager*>(self);
          GVariantIter* uris = nullptr;
          const char* startup = nullptr;
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const char* uri = nullptr;
          {
            // The URIs are borrowed from the message, so they are copied into shown_ before the
            // reply gives up the invocation. Recording first also means that a caller who waited
            // for the reply finds the item in shown(). The lock is needed because shown() runs on
            // the test's thread.
            std::lock_guard lock(manager->mu_);
            while (g_variant_iter_next(uris, "&s", &uri)) {
              manager->shown_.emplace_back(uri);
            }
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    guint object = 0;
    if (connection != nullptr) {
      // The object is registered before the name is requested, so whoever finds the name on the
      // bus also finds the object behind it.
      object =
          g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                            info->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply != nullptr) {
        g_variant_unref(reply);
      }
    }
    // A failed setup is reported but does not end the thread: ready_ must still be set, or the
    // constructor would wait forever. The loop runs even without a connection, so the destructor
    // works the same way.
    if (error != nullptr) {
      ADD_FAILURE() << "fake file manager: " << error->message;
      g_clear_error(&error);
    }
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Taken down on the thread that set it up, once the loop has stopped: first the object, then
    // its connection, and the context last, after it is popped from this thread.
    if (connection != nullptr) {
      g_dbus_connection_unregister_object(connection, object);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards ready_ and shown_, the members that both threads use after the start; mutable so that
  // the const shown() can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> shown_;
  std::thread thread_;
};

class ShowInFolderTest : public DefaultOpener {};

TEST_F(ShowInFolderTest, TheFileManagerSelectsTheItemOnTheSessionBus) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Starting the bus also puts its address into the environment, where the file manager's thread
  // looks it up, so this has to come before FakeFileManager is made.
  g_test_dbus_up(bus);
  const SyncedFolder synced;
  {
    const FakeFileManager manager;
    ASSERT_TRUE(show_in_folder(synced.root(), "Photos/2024/a b.jpg"));
    // The expected address is built with the platform's own function because the space in the file
    // name is encoded in the URI.
    const auto uri = file_uri_from_path(synced.root() / "Photos/2024/a b.jpg");
    ASSERT_TRUE(uri);
    EXPECT_EQ(manager.shown(), std::vector<std::string>{*uri});
    // A link on the way is refused before the bus is asked.
    EXPECT_FALSE(show_in_folder(synced.root(), "Escape/secret.txt"));
    EXPECT_EQ(manager.shown().size(), 1u);
  }
  // The inner scope has ended, so the file manager closed its connection before its bus goes away.
  g_test_dbus_down(bus);
  g_object_unref(bus);
  // The file manager answered, so the default application must not have been started as well.
  EXPECT_TRUE(lines_of(record_).empty());
}

TEST_F(ShowInFolderTest, WithoutAFileManagerOnTheBusTheItemsFolderOpens) {
  const SyncedFolder synced;
  // No session bus at all: the item's folder opens with the default file manager.
  ASSERT_TRUE(show_in_folder(synced.root(), "Photos/2024/a b.jpg"));
  auto opened = wait_for_opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(local_path_of(opened[0]), synced.root() / "Photos/2024");

  // A bus without a file manager on it, and an item that is gone: its folder opens.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  // "a b.jpg" lies in "Photos/2024" and not directly in "Photos", so this item is missing and
  // "Photos" is opened.
  ASSERT_TRUE(show_in_folder(synced.root(), "Photos/a b.jpg"));
  // The wait keeps the order fixed: the second address is recorded before the third is requested,
  // and the checks on all[1] and all[2] depend on that.
  opened = wait_for_opened(2);
  ASSERT_TRUE(show_in_folder(synced.root(), "Photos/2024/a b.jpg"));
  const auto all = wait_for_opened(3);
  g_test_dbus_down(bus);
  g_object_unref(bus);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(local_path_of(all[1]), synced.root() / "Photos");
  EXPECT_EQ(local_path_of(all[2]), synced.root() / "Photos/2024");
}

}  // namespace
}  // namespace vandu::platform
