// Replacing the name inside sealed metadata.
#include "cli/renamed_meta.h"

#include "core/crypto/sealed.h"
#include "core/json/json.h"

namespace vandu::cli {

// The whole parsed value is changed in place and sealed again, so members that this client does
// not know survive: {"name":"a","size":5} renamed to "b" becomes {"name":"b","size":5}.
[[nodiscard]] std::expected<std::string, SessionError> renamed_meta(const Key32& master_key,
                                                                    std::string_view sealed_meta,
                                                                    std::string_view new_name) {
  auto opened = open_b64(master_key, sealed_meta);
  if (!opened) {
    return std::unexpected(SessionError::from_crypto(opened.error()));
  }
  auto value = parse_json(to_string(*opened));
  if (!value) {
    return std::unexpected(SessionError::from_crypto(CryptoError::bad_meta(value.error())));
  }
  // Null metadata has no members yet; as an empty object it passes the check below and ends up
  // holding the name alone.
  if (value->is_null()) {
    *value = Json::object();
  }
  if (!value->is_object()) {
    return std::unexpected(SessionError::from_crypto(CryptoError::bad_meta(
        std::string("metadata is a ") + std::string(json_kind_name(*value)) + ", not a map")));
  }
  (*value)["name"] = std::string(new_name);
  // The read side's objects keep their members sorted by name, byte by byte.
  const std::string text = to_compact_text(*value);
  // Sealed under the same key that opened it, so that the next read opens it too.
  return seal_b64(master_key, as_bytes(text));
}

}  // namespace vandu::cli
