// The window's server address.
#include "ui/server_address.h"

#include <fmt/format.h>

#include "core/api/address.h"
#include "desktop/pipe_name.h"

namespace vandu::ui {

// Prefers a non-empty VANDU_SERVER to the build's default and returns the choice only if
// check_server_address accepts it. A refused VANDU_SERVER is an error, with no fallback, and the
// message names the setting at fault.
[[nodiscard]] std::expected<std::string, std::string> window_server_address(
    const platform::Environment& env, std::string_view build_default) {
  const auto chosen = env_non_empty(env, "VANDU_SERVER");
  const std::string address = chosen ? *chosen : std::string(build_default);
  if (auto allowed = check_server_address(address); !allowed) {
    return std::unexpected(
        fmt::format("{}: {}", chosen ? "VANDU_SERVER" : "VANDU_DEFAULT_SERVER", allowed.error()));
  }
  return address;
}

}  // namespace vandu::ui
