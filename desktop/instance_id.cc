/*
 * Reduces the data folder's path to a short id by normalising and hashing its text, and builds
 * lock and socket names around an id.
 */
#include "desktop/instance_id.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/crypto/hash.h"
#include "core/crypto/unicode.h"
#include "platform/folders.h"

namespace vandu {

std::string instance_id_of(std::string_view data_folder_text) {
  std::string text = to_valid_utf8(data_folder_text);
  std::replace(text.begin(), text.end(), '/', '\\');
  text = lower_case(text);
  // Runs after '/' has become '\', so "/data/u/" and "/data/u" give the same id. A text of
  // separators alone ends up empty and is hashed as such.
  while (!text.empty() && text.back() == '\\') {
    text.pop_back();
  }
  const Sha256Digest digest =
      sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return to_hex(ByteView(digest.data(), 6));
}

std::string instance_id(const platform::Environment& env) {
  return instance_id_of(platform::data_folder_path(env).native());
}

std::string service_instance_lock_name(std::string_view id) {
  return fmt::format("vandu-syncd-{}.instance.lock", id);
}

std::string window_instance_lock_name(std::string_view id) {
  return fmt::format("vandu-ui-{}.instance.lock", id);
}

std::string window_raise_socket_name(std::string_view id) {
  return fmt::format("vandu-ui-{}.sock", id);
}

}  // namespace vandu
