/*
 * Appends JSON values to a caller's string. append_json_string checks the whole text as UTF-8
 * once, makes a repaired copy only if that fails, and passes the result to append_escaped, which
 * copies plain runs whole and uses needs_escape to pass over eight bytes at a time.
 */
#include "desktop/json_text.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstring>

#include "core/crypto/unicode.h"

namespace vandu {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the eight bytes of `word` is a control character, '"' or '\\'.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // The XOR below turns matching bytes into zero, and taking 1 from a zero byte sets its high bit.
  // The borrow may mark the next byte as well, which is harmless since only "any or none" is
  // asked.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // Bytes below 0x20, without counting bytes of 0x80 and above (which stay as they are).
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// The bytes of well-formed UTF-8 text, escaped.
void append_escaped(std::string& out, std::string_view text) {
  // Start of the run not yet copied. For a"b the quote is found at 1, so "a" is copied, the escape
  // added, and the run restarts at 2.
  std::size_t plain_from = 0;
  std::size_t i = 0;
  // Plain runs of text go eight bytes at a time.
  while (true) {
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      // memcpy is used because the position need not be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + i, sizeof word);
      if (needs_escape(word)) {
        break;
      }
      i += 8;
    }
    if (i >= text.size()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i++]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    out.append(text.data() + plain_from, i - 1 - plain_from);
    plain_from = i;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (simdjson::validate_utf8(text.data(), text.size())) {
    append_escaped(out, text);
  } else {
    append_escaped(out, to_valid_utf8(text));
  }
  out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_json_number(std::string& out, std::uint64_t number) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its error code
  // is not looked at.
  std::array<char, 24> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

void append_json_number_or_null(std::string& out, const std::optional<std::uint64_t>& number) {
  if (number) {
    append_json_number(out, *number);
  } else {
    out += "null";
  }
}

}  // namespace vandu
