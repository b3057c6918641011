// Hexadecimal test vectors as bytes.
#pragma once

#include <string_view>

#include "core/bytes.h"

namespace vandu::testing {

// Joins two digits into a byte, high half first: "d0" gives 0xd0. Letters must be lower case; an
// odd last digit is dropped.
inline Bytes from_hex(std::string_view hex) {
  auto digit = [](char c) -> std::uint8_t {
    return c <= '9' ? c - '0' : static_cast<std::uint8_t>(c - 'a' + 10);
  };
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace vandu::testing
