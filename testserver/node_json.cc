#include "testserver/node_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vandu::testserver {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any of the eight bytes of `word` needs an escape: below 0x20, a quote or a
// backslash. Sealed values are Base64, which needs none, so strings are scanned a word at a
// time.
bool needs_escape(std::uint64_t word) {
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHighBits;
  return (control | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes))) != 0;
}

// How many bytes at the start of `text` need no escape, in whole words: the byte-wise scan
// goes on from there.
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (needs_escape(word)) {
      break;
    }
  }
  return i;
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = plain_prefix(text); i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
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
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += fmt::format("\\u{:04x}", byte);
        break;
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::size_t node_json_size_hint(const Node& node) {
  // The keys, numbers and punctuation take under 200 bytes.
  constexpr std::size_t kFixedPart = 200;
  const auto size_of = [](const std::optional<std::string>& text) {
    return text ? text->size() : 0;
  };
  return kFixedPart + node.id.size() + size_of(node.parent_id) + node.meta.size() +
         size_of(node.wrapped_key);
}

void append_node_json(std::string& out, const Node& node) {
  out += "{\"id\":";
  append_json_string(out, node.id);
  out += ",\"parent_id\":";
  append_optional(out, node.parent_id);
  out += ",\"type\":";
  append_json_string(out, node.type);
  out += ",\"meta\":";
  append_json_string(out, node.meta);
  out += ",\"wrapped_key\":";
  append_optional(out, node.wrapped_key);
  out += ",\"size\":";
  append_number(out, node.size);
  out += ",\"chunk_size\":";
  append_number(out, node.chunk_size);
  out += ",\"chunk_count\":";
  append_number(out, node.chunk_count);
  out += node.has_thumb ? ",\"has_thumb\":true" : ",\"has_thumb\":false";
  out += ",\"seq\":";
  append_number(out, node.seq);
  out += ",\"deleted_at\":";
  append_optional(out, node.deleted_at);
  out += '}';
}

}  // namespace vandu::testserver
