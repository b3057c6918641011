/*
 * Works out which socket the service and its clients meet on. The name comes from VANDU_PIPE or
 * else from the instance id, and is checked only when it is turned into a path, so an override
 * such as "a/b" is accepted at first and refused there as BadName.
 */
#include "desktop/pipe_name.h"

#include <fmt/format.h>

#include "core/crypto/unicode.h"
#include "desktop/instance_id.h"
#include "platform/folders.h"
#include "platform/unix_socket.h"

namespace vandu {

namespace {

PipeError invalid_path(std::string_view text) {
  return PipeError::of(PipeError::Kind::BadName, fmt::format("invalid named pipe path: {}", text));
}

bool is_bare_component(std::string_view name) {
  // The explicit length 2 keeps the NUL in the searched set; as a plain literal it would end after
  // "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> env_non_empty(const platform::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> pipe_name_override(const platform::Environment& env) {
  auto value = env_non_empty(env, "VANDU_PIPE");
  // An ill-formed override counts as unset, so the derived name is used instead.
  if (!value || !is_well_formed_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

std::string service_pipe_name(const platform::Environment& env) {
  if (auto name = pipe_name_override(env)) {
    return *name;
  }
  return fmt::format("{}-{}", kLegacyPipeName, instance_id(env));
}

[[nodiscard]] std::expected<std::filesystem::path, PipeError> pipe_path(
    const platform::Environment& env, std::string_view name) {
  if (!is_bare_component(name)) {
    return std::unexpected(invalid_path(name));
  }
  auto folder = platform::runtime_folder(env);
  if (!folder) {
    return std::unexpected(PipeError::os(PipeError::Kind::Unreachable, folder.error()));
  }
  std::filesystem::path path = *folder / std::string(name);
  // Measured in bytes on the whole path, so a long runtime folder can make a short name fail.
  if (path.native().size() > platform::max_socket_path_bytes()) {
    return std::unexpected(invalid_path(path.native()));
  }
  return path;
}

std::filesystem::path pipe_lock_path(const std::filesystem::path& socket_path) {
  std::filesystem::path lock = socket_path;
  // Appends to the file name itself, "x" giving "x.lock"; the / operator would name a child of the
  // socket.
  lock += ".lock";
  return lock;
}

}  // namespace vandu
