// Strict standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
//
// Decoding trims white space at both ends and then refuses anything that is not the canonical
// padded form: a character outside the alphabet, missing or misplaced padding, a length that
// is not a multiple of four, or left-over bits that are not zero. The fault's description
// names the offset, never the offending character, since the text may be secret.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vandu {

struct Base64Fault {
  std::string description;
};

std::string encode_base64(ByteView bytes);
[[nodiscard]] std::expected<Bytes, Base64Fault> decode_base64(std::string_view text);

}  // namespace vandu
