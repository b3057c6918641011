// SHA-256 and constant-time comparison.
#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace vandu {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
// Compares two buffers in time that depends only on their lengths.
bool constant_time_equal(ByteView a, ByteView b);
// Lower-case hexadecimal digits of the bytes.
std::string to_hex(ByteView bytes);

}  // namespace vandu
