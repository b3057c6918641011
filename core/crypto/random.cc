// Random bytes from OpenSSL's generator, which the operating system seeds.
#include "core/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/internal_error.h"

namespace vandu {

void random_fill(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count; larger requests are drawn in pieces.
  while (!out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) {
      throw platform::InternalError("random generator cannot fail here");
    }
    out = out.subspan(piece);
  }
}

Bytes random_bytes(std::size_t count) {
  Bytes bytes(count);
  random_fill(bytes);
  return bytes;
}

}  // namespace vandu
