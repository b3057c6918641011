// Strict standard Base64. OpenSSL's decoder accepts line breaks, missing padding and stray
// bits, so the codec is our own: one table lookup per character, no copies of the input.
#include "core/crypto/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/crypto/unicode.h"

namespace vandu {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kAlphabet[value])] = value;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// Names the first fault of a text that decoding refused: a character outside the alphabet
// (by its offset in the untrimmed text, `offset` being where `body` starts), else the length,
// else the padding, which is then the only thing left that can be wrong.
Base64Fault diagnose(std::string_view body, std::size_t offset) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (kDecode[static_cast<unsigned char>(c)] == kInvalid && c != kPad) {
      return {"invalid character at offset " + std::to_string(offset + i)};
    }
  }
  if (body.size() % 4 != 0) {
    return {"invalid length"};
  }
  return {"invalid padding"};
}

// Writes the text of `bytes` at `out`, which holds (bytes.size() + 2) / 3 * 4 characters.
void encode_into(ByteView bytes, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(group >> 18) & 0x3f];
    *out++ = kAlphabet[(group >> 12) & 0x3f];
    *out++ = kAlphabet[(group >> 6) & 0x3f];
    *out++ = kAlphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(group >> 18) & 0x3f];
    *out++ = kAlphabet[(group >> 12) & 0x3f];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : kPad;
    *out++ = kPad;
  }
}

// Decodes a body whose length is a multiple of four into `out` (base64_decoded_size(body)
// bytes): false for a character outside the alphabet, a misplaced '=', or trailing bits that
// are not zero (`*trailing_bits` tells which of them it was).
bool decode_into(std::string_view body, std::uint8_t* out, bool* trailing_bits) {
  // A trailing '=' or "==" is padding; any other '=' is refused as an invalid value below.
  std::size_t padding = 0;
  if (!body.empty() && body.back() == kPad) {
    padding = body[body.size() - 2] == kPad ? 2 : 1;
  }

  // Single pass: decode while OR-ing the table values; a value above 63 anywhere means a
  // character outside the alphabet (or a misplaced '=').
  auto value = [](char c) -> std::uint32_t { return kDecode[static_cast<unsigned char>(c)]; };
  const std::size_t full_groups = body.size() / 4 - (padding > 0 ? 1 : 0);
  const char* in = body.data();
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < full_groups; ++g, in += 4) {
    const std::uint32_t a = value(in[0]), b = value(in[1]), c = value(in[2]), d = value(in[3]);
    seen |= a | b | c | d;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    *out++ = static_cast<std::uint8_t>(group >> 16);
    *out++ = static_cast<std::uint8_t>(group >> 8);
    *out++ = static_cast<std::uint8_t>(group);
  }
  std::uint32_t last_group = 0;
  if (padding > 0) {
    const std::uint32_t a = value(in[0]), b = value(in[1]), c = padding == 1 ? value(in[2]) : 0;
    seen |= a | b | c;
    last_group = (a << 18) | (b << 12) | (c << 6);
  }
  *trailing_bits = false;
  if ((seen & ~std::uint32_t{0x3f}) != 0) {
    return false;
  }
  if (padding > 0) {
    // The bits of the last character that lie past the final byte must be zero, so that every
    // byte sequence has exactly one text form.
    const std::uint32_t unused_bits = padding == 2 ? 0xffff : 0xff;
    if ((last_group & unused_bits) != 0) {
      *trailing_bits = true;
      return false;
    }
    *out++ = static_cast<std::uint8_t>(last_group >> 16);
    if (padding == 1) {
      *out++ = static_cast<std::uint8_t>(last_group >> 8);
    }
  }
  return true;
}

}  // namespace

std::string encode_base64(ByteView bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, kPad);
  encode_into(bytes, text.data());
  return text;
}

void append_base64(ByteView bytes, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  encode_into(bytes, out.data() + at);
}

std::size_t base64_decoded_size(std::string_view text) {
  std::size_t padding = 0;
  if (!text.empty() && text.back() == kPad) {
    padding = text.size() >= 2 && text[text.size() - 2] == kPad ? 2 : 1;
  }
  return text.size() / 4 * 3 - std::min(padding, text.size() / 4 * 3);
}

bool decode_canonical_base64(std::string_view text, std::span<std::uint8_t> out) {
  bool trailing_bits = false;
  return text.size() % 4 == 0 && out.size() == base64_decoded_size(text) &&
         decode_into(text, out.data(), &trailing_bits);
}

[[nodiscard]] std::expected<Bytes, Base64Fault> decode_base64(std::string_view text) {
  const std::string_view body = trim_white_space_view(text);
  const auto body_offset = static_cast<std::size_t>(body.data() - text.data());
  if (body.size() % 4 != 0) {
    return std::unexpected(diagnose(body, body_offset));
  }
  Bytes bytes(base64_decoded_size(body));
  bool trailing_bits = false;
  if (!decode_into(body, bytes.data(), &trailing_bits)) {
    if (trailing_bits) {
      return std::unexpected(Base64Fault{"trailing bits are not zero"});
    }
    return std::unexpected(diagnose(body, body_offset));
  }
  return bytes;
}

}  // namespace vandu
