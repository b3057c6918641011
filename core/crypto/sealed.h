// The sealed blob: 12-byte random nonce, AES-256-GCM ciphertext, 16-byte tag.
//
// A blob is always 28 bytes longer than its plaintext; shorter input is refused before any
// attempt to open it. The additional authenticated data is not stored: the opener supplies the
// same AAD as the sealer. The text form is the strict Base64 of base64.h.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/secret.h"

namespace vandu {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// Draws a fresh nonce. A cipher failure is an internal error ("AES-GCM encrypt cannot fail
// here").
Bytes aes_gcm_seal(const Key32& key, ByteView plaintext, ByteView aad);
// The same into `blob`, whose storage is reused from one chunk to the next. `plaintext` must
// not overlap `blob`.
void aes_gcm_seal_into(const Key32& key, ByteView plaintext, ByteView aad, Bytes& blob);
// The same where the plaintext lies: `blob` is room for the nonce, the plaintext, and room for
// the tag (kSealOverhead bytes more than the plaintext), so that a chunk is read and sealed in
// one buffer.
void aes_gcm_seal_in_place(const Key32& key, std::span<std::uint8_t> blob, ByteView aad);
// TooShort for fewer than 28 bytes; OpenFailed for a tag that does not match (wrong key, wrong
// AAD or altered bytes). The tag is checked in constant time by the cipher.
[[nodiscard]] std::expected<Bytes, CryptoError> aes_gcm_open(const Key32& key, ByteView blob,
                                                             ByteView aad);
// The same where the ciphertext lies: the plaintext replaces it inside `blob`, and the span
// returned is its place there (kNonceSize bytes in, kSealOverhead bytes shorter than `blob`), so
// that a chunk is fetched and opened in one buffer. On a failure the bytes in that place are
// wiped.
[[nodiscard]] std::expected<std::span<std::uint8_t>, CryptoError> aes_gcm_open_in_place(
    const Key32& key, std::span<std::uint8_t> blob, ByteView aad);

// aes_gcm_seal with empty AAD, then Base64.
std::string seal_b64(const Key32& key, ByteView plaintext);
// Base64 decoding (fault: CryptoError::Base64), then aes_gcm_open with empty AAD.
[[nodiscard]] std::expected<Bytes, CryptoError> open_b64(const Key32& key, std::string_view text);

}  // namespace vandu
