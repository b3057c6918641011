// Password stretching and key derivation: the key hierarchy from the user's password down to
// the authentication key and the key-encryption key.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/secret.h"

namespace vandu {

// Labels shared with the server; used as HKDF info without a terminator.
inline constexpr std::string_view kAuthLabel = "vandu-auth-v01";  // 14 bytes
inline constexpr std::string_view kKekLabel = "vandu-kek-v01";    // 13 bytes
inline constexpr std::string_view kThumbLabel = "thumb";          // 5 bytes

inline constexpr std::string_view kKdfArgon2id = "argon2id-v1";
inline constexpr std::string_view kKdfPbkdf2 = "pbkdf2-sha256";

// HKDF-SHA256 without salt (a salt of 32 zero bytes), the key as input keying material, the
// label as info, 32 bytes of output.
Key32 hkdf_sha256(const Key32& key, std::string_view info);

// PBKDF2-HMAC-SHA256, 32 bytes of output.
Key32 pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations);

// Argon2id v19, 64 MiB, 3 passes, parallelism 1, 32 bytes of output, no secret and no
// associated data. A parameter fault (a salt under 8 bytes, say) is CryptoError::Argon2 with
// the implementation's message.
[[nodiscard]] std::expected<Key32, CryptoError> argon2id(ByteView password, ByteView salt);

// A key-derivation function name that the system does not know.
struct UnsupportedKdf {
  std::string kdf;
};
using StretchError = std::variant<CryptoError, UnsupportedKdf>;

// Decodes the salt first (fault: CryptoError::Base64), then stretches the NFKC form of the
// password with the named function. `iterations` is used only by "pbkdf2-sha256". The NFKC
// copy of the password is wiped before returning.
[[nodiscard]] std::expected<Key32, StretchError> stretch_password(std::string_view kdf,
                                                                  std::string_view salt_b64,
                                                                  std::uint32_t iterations,
                                                                  std::string_view password);

}  // namespace vandu
