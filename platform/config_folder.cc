/*
 * Picks the configuration folder from the environment in a fixed order, and neither creates the
 * folder nor checks that it exists.
 */
#include "platform/config_folder.h"

#include <cerrno>

namespace vandu::platform {

[[nodiscard]] std::expected<std::filesystem::path, OsError> user_config_folder(
    const Environment& env) {
  // A relative value is not valid in XDG_CONFIG_HOME and is ignored.
  if (auto config = env.get("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/') {
    return std::filesystem::path(*config);
  }
  // An empty HOME counts as unset. With XDG_CONFIG_HOME=conf and HOME=/home/a the result is
  // /home/a/.config.
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty()) {
    home = env.home_from_passwd();
  }
  if (!home || home->empty()) {
    return std::unexpected(
        OsError::refusal(ENOENT,
                         "no home folder is known (HOME is not set, and the password "
                         "database has none)"));
  }
  return std::filesystem::path(*home) / ".config";
}

}  // namespace vandu::platform
