/*
 * Converts between local paths and file URIs with GLib, copying each result into a C++ type and
 * freeing GLib's own string.
 */
#include "platform/desktop/file_uri.h"

#include <glib.h>

#include <cerrno>

namespace vandu::platform {

[[nodiscard]] std::expected<std::string, OsError> file_uri_from_path(
    const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    OsError refused = OsError::refusal(EINVAL, error != nullptr ? error->message : "not a path");
    g_clear_error(&error);
    return std::unexpected(std::move(refused));
  }
  std::string text = uri;
  g_free(uri);
  return text;
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
  const std::string text(uri);
  char* host = nullptr;
  char* path = g_filename_from_uri(text.c_str(), &host, nullptr);
  std::optional<std::filesystem::path> result;
  // A URI with an empty host part leaves host null; that and localhost mean this machine, and
  // another host gives none.
  if (path != nullptr && (host == nullptr || g_str_equal(host, "localhost"))) {
    result = std::filesystem::path(path);
  }
  g_free(path);
  g_free(host);
  return result;
}

}  // namespace vandu::platform
