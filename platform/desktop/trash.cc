/*
 * Hands one path to GIO's trash call, blocks until that has finished, and turns a failure into an
 * OsError.
 */
#include "platform/desktop/trash.h"

#include <gio/gio.h>

#include <memory>

namespace vandu::platform {

[[nodiscard]] std::expected<void, OsError> move_to_trash(const std::filesystem::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         &g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) {
    return {};
  }
  // The message belongs to `error`, so the refusal is built before g_clear_error() frees it.
  OsError refused = OsError::refusal(0, error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return std::unexpected(std::move(refused));
}

}  // namespace vandu::platform
