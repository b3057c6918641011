// A node's sealed metadata with a new name: every other member is kept as it was, so a rename
// changes nothing but the name, for files and folders alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/session/session_error.h"

namespace vandu::cli {

// Opens `sealed_meta` (Base64) under the master key, sets its "name" member to `new_name` (a
// null value becomes an object first) and seals it again, written compactly with its members
// in ascending byte order. Metadata that does not open is Crypto with the CryptoError; that is
// not JSON, or is JSON of another kind than an object or null, is Crypto(BadMeta).
[[nodiscard]] std::expected<std::string, SessionError> renamed_meta(const Key32& master_key,
                                                                    std::string_view sealed_meta,
                                                                    std::string_view new_name);

}  // namespace vandu::cli
