/*
 * Finds the running program through the kernel's /proc/self/exe link and builds the path of a
 * neighbour by joining a name to its folder, without checking that such a file exists.
 */
#include "platform/program_path.h"

#include <system_error>

namespace vandu::platform {

[[nodiscard]] std::expected<std::filesystem::path, OsError> current_program_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(OsError::from_errno(error.value()));
  }
  return path;
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> sibling_program_path(
    std::string_view name) {
  auto self = current_program_path();
  if (!self) {
    return std::unexpected(self.error());
  }
  return self->parent_path() / name;
}

}  // namespace vandu::platform
