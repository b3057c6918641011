// Strict standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
//
// Decoding trims white space at both ends and then refuses anything that is not the canonical
// padded form: a character outside the alphabet, missing or misplaced padding, a length that
// is not a multiple of four, or left-over bits that are not zero. The fault's description
// names the offset, never the offending character, since the text may be secret.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vandu {

struct Base64Fault {
  std::string description;
};

std::string encode_base64(ByteView bytes);
[[nodiscard]] std::expected<Bytes, Base64Fault> decode_base64(std::string_view text);

// The Base64 text of `bytes` appended to `out`.
void append_base64(ByteView bytes, std::string& out);
// How many bytes a text of a length that is a multiple of four stands for, by its padding.
std::size_t base64_decoded_size(std::string_view text);
// The bytes of a text that is exactly the canonical form of some bytes (decode_base64 accepts it
// with nothing to trim, so that encoding the bytes gives the text back), written into `out`,
// which holds base64_decoded_size(text) bytes; false for any other text.
bool decode_canonical_base64(std::string_view text, std::span<std::uint8_t> out);

}  // namespace vandu
