#include "core/session/file_meta.h"

#include <limits>

#include "core/crypto/sealed.h"

namespace vandu {
namespace {

std::optional<std::int64_t> integer_value(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace

FileMeta file_meta_from_value(const Json& value) {
  FileMeta meta;
  if (!value.is_object()) {
    return meta;
  }
  if (auto it = value.find("name"); it != value.end() && it->is_string()) {
    meta.name = it->get<std::string>();
  }
  if (auto it = value.find("mime"); it != value.end() && it->is_string()) {
    meta.mime = it->get<std::string>();
  }
  if (auto it = value.find("size"); it != value.end() && it->is_number_unsigned()) {
    meta.size = it->get<std::uint64_t>();
  }
  if (auto it = value.find("mtime"); it != value.end()) {
    meta.mtime = integer_value(*it).value_or(0);
  }
  if (auto it = value.find("taken"); it != value.end()) {
    meta.taken = integer_value(*it);
  }
  return meta;
}

std::expected<FileMeta, SessionError> decrypt_node_meta(const ApiSession& session,
                                                        std::string_view meta) {
  auto plain = open_b64(session.master_key(), meta);
  if (!plain) {
    return std::unexpected(SessionError::from_crypto(std::move(plain.error())));
  }
  auto value = parse_json(to_string(*plain));
  if (!value) {
    return std::unexpected(SessionError::from_crypto(CryptoError::bad_meta(value.error())));
  }
  return file_meta_from_value(*value);
}

std::expected<std::string, SessionError> node_meta(const ApiSession& session,
                                                   std::string_view meta) {
  auto opened = decrypt_node_meta(session, meta);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return std::move(opened->name);
}

std::expected<Key32, SessionError> unwrap_file_key(const ApiSession& session, const Node& node) {
  if (!node.wrapped_key) {
    return std::unexpected(
        SessionError::from_crypto(CryptoError::bad_meta("file node has no wrapped_key")));
  }
  auto opened = open_b64(session.master_key(), *node.wrapped_key);
  if (!opened) {
    return std::unexpected(SessionError::from_crypto(std::move(opened.error())));
  }
  SecretBytes key(std::move(*opened));
  if (key.size() != Key32::kSize) {
    return std::unexpected(SessionError::from_crypto(CryptoError::invalid_key_length(key.size())));
  }
  return Key32(key.view());
}

}  // namespace vandu
