// The plaintext inside a node's sealed `meta`, and opening a node's secrets with the session's
// master key: its metadata, its name alone, and its file key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/node.h"
#include "core/crypto/secret.h"
#include "core/session/session.h"
#include "core/session/session_error.h"

namespace vandu {

struct FileMeta {
  std::string name;
  std::optional<std::string> mime;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;             // ms since 1970 UTC
  std::optional<std::int64_t> taken;  // ms since 1970 UTC; 0 when a picture carries none
  bool operator==(const FileMeta&) const = default;
};

// Opens the metadata: a blob that does not open is Crypto (Base64, TooShort, OpenFailed),
// plaintext that is not JSON is Crypto(BadMeta). Missing or mistyped keys take their defaults;
// JSON that is not an object gives all defaults.
[[nodiscard]] std::expected<FileMeta, SessionError> decrypt_node_meta(const ApiSession& session,
                                                                      std::string_view meta);

// The name alone, as decrypt_node_meta gives it (and failing as it does), without reading
// the other keys.
[[nodiscard]] std::expected<std::string, SessionError> node_meta(const ApiSession& session,
                                                                 std::string_view meta);

// The node's 32-byte file key: Crypto(BadMeta "file node has no wrapped_key") without one,
// Crypto(InvalidKeyLength) for plaintext of another length.
[[nodiscard]] std::expected<Key32, SessionError> unwrap_file_key(const ApiSession& session,
                                                                 const Node& node);

// Reads the keys of an already opened metadata value with the defaults above.
FileMeta file_meta_from_value(const Json& value);

}  // namespace vandu
