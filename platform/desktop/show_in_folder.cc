// ShowItems over a private session-bus connection, with the folder opened in its place.
#include "platform/desktop/show_in_folder.h"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "platform/desktop/file_uri.h"
#include "platform/desktop/open_uri.h"
#include "platform/sync_root.h"

namespace vandu::platform {
namespace {

// The same string serves below as both the bus name that is called and the interface that holds
// ShowItems.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerObject = "/org/freedesktop/FileManager1";
// A file manager that is started by the call may take a while to answer.
constexpr int kCallTimeoutMs = 10'000;

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<char, GFree>;

// Takes over `error` and frees it once its text is copied. The caller's own pointer still holds
// the old address afterwards, so it must not be read again.
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Checks the names between slashes one at a time. A leading, doubled or trailing '/' yields an
// empty name, so "/a", "a//b" and "a/" all fail while "a/b" passes; a NUL fails because it would
// cut the path short in a C call.
bool is_safe_relative_path(std::string_view relative) {
  if (relative.empty()) {
    return false;
  }
  for (;;) {
    const std::size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    relative.remove_prefix(slash + 1);
  }
}

// "a/b/c" gives "a/b"; "c" has no slash and gives an empty path, which joined() turns into the
// synced folder itself.
std::string_view parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Appending an empty path would leave a trailing slash on `folder`, hence the separate case.
std::filesystem::path joined(const std::filesystem::path& folder, std::string_view relative) {
  return relative.empty() ? folder : folder / std::filesystem::path(std::string(relative));
}

// The file manager's ShowItems for one item, on a connection of our own: the shared one would
// end the program if the bus went away.
[[nodiscard]] std::expected<void, std::string> call_show_items(const std::string& uri) {
  GError* error = nullptr;
  GlibText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    return std::unexpected(take_message(error));
  }
  // The second flag makes GDBus say Hello to the bus, which gives this connection the unique name
  // it needs before calls can be routed.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    return std::unexpected(take_message(error));
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // "^as" reads the strings up to the closing nullptr.
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kFileManager, kFileManagerObject, kFileManager, "ShowItems",
      g_variant_new("(^ass)", uris, ""), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  // Closed whether or not the call worked; `reply` and `error` do not depend on the connection.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (reply == nullptr) {
    g_dbus_error_strip_remote_error(error);
    return std::unexpected(take_message(error));
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace

[[nodiscard]] std::expected<ShownItem, std::string> item_to_show(
    const std::filesystem::path& synced_folder, std::string_view relative) {
  if (!is_safe_relative_path(relative)) {
    return std::unexpected(std::string("not a path inside the synced folder"));
  }
  if (!synced_folder.is_absolute()) {
    return std::unexpected(std::string("the synced folder is not an absolute path"));
  }
  auto root = LocalSyncRoot::open(synced_folder);
  if (!root) {
    return std::unexpected(root.error().text());
  }
  // Looked up beneath the folder's descriptor: a link on the way is refused, never followed.
  auto item = (*root)->metadata(relative);
  if (item) {
    return ShownItem{joined(synced_folder, relative), true};
  }
  // ENOENT alone means that the item is gone; a refused link or a denied lookup is reported and
  // nothing is shown in its place.
  if (item.error().code != ENOENT) {
    return std::unexpected(item.error().text());
  }
  const std::string_view parent = parent_of(relative);
  auto folder = (*root)->metadata(parent);
  if (!folder) {
    return std::unexpected(folder.error().text());
  }
  if (folder->kind != ItemKind::Folder) {
    return std::unexpected(std::string("not a folder"));
  }
  // With "docs/a.txt" gone and "docs" still there, this is the path of "docs" with is_item false.
  return ShownItem{joined(synced_folder, parent), false};
}

[[nodiscard]] std::expected<void, std::string> show_in_folder(
    const std::filesystem::path& synced_folder, std::string_view relative) {
  auto shown = item_to_show(synced_folder, relative);
  if (!shown) {
    return std::unexpected(std::move(shown.error()));
  }
  if (!shown->is_item) {
    return open_folder(shown->path);
  }
  auto uri = file_uri_from_path(shown->path);
  if (!uri) {
    return std::unexpected(uri.error().text());
  }
  // The reason for a failure is dropped here: no bus, no file manager or a timeout all lead to
  // opening the parent folder.
  if (call_show_items(*uri)) {
    return {};
  }
  return open_folder(shown->path.parent_path());
}

}  // namespace vandu::platform
