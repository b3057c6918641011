// Cryptographically secure random bytes from the operating system's seeded generator.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace vandu {

// Fills the buffer; a failing generator is an internal error ("random generator cannot fail
// here").
void random_fill(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t count);

}  // namespace vandu
