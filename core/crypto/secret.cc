// Wiping of key material and the owning types that wipe themselves.
#include "core/crypto/secret.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/internal_error.h"

namespace vandu {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

void wipe(std::string& text) {
  // Bytes past the end (left behind when the text was shortened) may still hold the secret:
  // take the whole allocation into the text, zero it, then restore the length.
  const std::size_t size = text.size();
  text.resize(text.capacity());
  if (!text.empty()) {
    OPENSSL_cleanse(text.data(), text.size());
  }
  text.resize(size);
}

Key32::Key32(ByteView bytes) {
  if (bytes.size() != kSize) {
    throw platform::InternalError("a key of other than 32 bytes cannot occur here");
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

}  // namespace vandu
