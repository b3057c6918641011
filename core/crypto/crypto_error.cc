// Display texts of the crypto error value.
#include "core/crypto/crypto_error.h"

#include <fmt/format.h>

namespace vandu {

// The kind selects the field that is shown: invalid_key_length(16) gives "expected a 32-byte key,
// got 16 bytes" and leaves detail unused.
std::string CryptoError::text() const {
  switch (kind) {
    case Kind::TooShort:
      return "ciphertext too short";
    case Kind::OpenFailed:
      // A failed GCM tag check looks the same for both causes, so the text names both.
      return "AES-GCM open failed (wrong key or tampered data)";
    case Kind::Base64:
      return fmt::format("invalid base64: {}", detail);
    case Kind::Argon2:
      return fmt::format("argon2 failed: {}", detail);
    case Kind::InvalidKeyLength:
      return fmt::format("expected a 32-byte key, got {} bytes", length);
    case Kind::BadMeta:
      return fmt::format("invalid metadata JSON: {}", detail);
  }
  return "unknown crypto error";
}

}  // namespace vandu
