/*
 * Builds crypto errors through their factory functions and compares the texts word for word.
 */
#include "core/crypto/crypto_error.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

TEST(CryptoError, DisplayTexts) {
  // The first two texts are fixed; the others insert the argument, so 31 passed to
  // invalid_key_length shows up as "got 31 bytes".
  const std::pair<CryptoError, std::string_view> cases[] = {
      {CryptoError::too_short(), "ciphertext too short"},
      {CryptoError::open_failed(), "AES-GCM open failed (wrong key or tampered data)"},
      {CryptoError::base64("invalid padding"), "invalid base64: invalid padding"},
      {CryptoError::argon2("Salt is too short"), "argon2 failed: Salt is too short"},
      {CryptoError::invalid_key_length(31), "expected a 32-byte key, got 31 bytes"},
      {CryptoError::bad_meta("missing key \"name\""),
       "invalid metadata JSON: missing key \"name\""},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
  }
}

}  // namespace
}  // namespace vandu
