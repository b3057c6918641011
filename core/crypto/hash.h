// SHA-256 and constant-time comparison.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/bytes.h"

namespace vandu {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
// SHA-256 of the parts one after the other, without joining them first (so that a secret among
// them is never copied), and cheap enough to take for every node of a pass.
Sha256Digest sha256(std::initializer_list<ByteView> parts);
// SHA-256 of bytes handed over a part at a time, for a file written or read in parts.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(ByteView part);
  // The digest of everything handed over; the stream starts afresh.
  Sha256Digest finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// Compares two buffers in time that depends only on their lengths.
bool constant_time_equal(ByteView a, ByteView b);
// Lower-case hexadecimal digits of the bytes.
std::string to_hex(ByteView bytes);

}  // namespace vandu
