/*
 * Turns pulled parts of text into tokens through one buffer whose unread bytes lie between at_ and
 * end_. Token methods ask want() for bytes, and it calls refill() to slide the unread rest to the
 * front and pull more. literal() and next_is() leave the position alone when they do not match, so
 * callers may try alternatives with them; other steps may have taken bytes before they fail.
 */
#include "core/sync_engine/clean_json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace vandu {
namespace {

constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// escape() has ruled out lone surrogates before this. Example: 0xe9 takes two bytes, 0xc0 | 3 =
// 0xc3 and 0x80 | 0x29 = 0xa9.
void append_utf8(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Only a reference to the source is kept, so the source must outlive the reader.
CleanJsonReader::CleanJsonReader(const TextPartSource& source)
    : source_(source), window_(kWindowBytes) {}

bool CleanJsonReader::refill() {
  if (ended_) {
    return false;
  }
  // The ranges may overlap, hence memmove. Pointers into the window go stale here, which string()
  // has to allow for.
  std::memmove(window_.data(), window_.data() + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  const std::size_t before = end_;
  // A short read is not the end, so pulling goes on until the window is full or the source gives
  // nothing.
  while (end_ < window_.size()) {
    auto got = source_(std::span<char>(window_.data() + end_, window_.size() - end_));
    if (!got || *got == 0) {
      ended_ = true;
      failed_ = !got;
      break;
    }
    end_ += *got;
  }
  return end_ > before;
}

bool CleanJsonReader::want(std::size_t n) {
  // A request larger than the whole window fails, as refill() cannot gain a byte once the window
  // is full.
  while (end_ - at_ < n) {
    if (!refill()) {
      return false;
    }
  }
  return true;
}

bool CleanJsonReader::literal(std::string_view expected) {
  if (!want(expected.size()) ||
      std::memcmp(window_.data() + at_, expected.data(), expected.size()) != 0) {
    return false;
  }
  at_ += expected.size();
  return true;
}

bool CleanJsonReader::next_is(char c) {
  return want(1) && window_[at_] == c;
}

bool CleanJsonReader::escape(std::string& out) {
  if (!want(1)) {
    return false;
  }
  const char c = window_[at_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const auto unit = [this](std::uint32_t& value) {
    if (!want(4)) {
      return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(window_[at_ + i]);
      if (digit < 0) {
        return false;
      }
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return true;
  };
  std::uint32_t code = 0;
  if (!unit(code) || (code >= 0xdc00 && code <= 0xdfff)) {
    return false;
  }
  if (code >= 0xd800 && code <= 0xdbff) {
    std::uint32_t low = 0;
    if (!literal("\\u") || !unit(low) || low < 0xdc00 || low > 0xdfff) {
      return false;
    }
    // The pair d83d, de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
  }
  append_utf8(code, out);
  return true;
}

bool CleanJsonReader::string(std::string& out) {
  out.clear();
  if (!literal("\"")) {
    return false;
  }
  for (;;) {
    if (!want(1)) {
      return false;
    }
    // Taken afresh on each round, since want() may have moved the window's contents.
    const char* begin = window_.data() + at_;
    const char* end = window_.data() + end_;
    const char* stop = begin;
    while (stop != end && *stop != '"' && *stop != '\\' &&
           static_cast<unsigned char>(*stop) >= 0x20) {
      ++stop;
    }
    out.append(begin, stop);
    at_ += static_cast<std::size_t>(stop - begin);
    // The window ran out inside the string; what it held is already in `out`, and the next round
    // refills.
    if (stop == end) {
      continue;
    }
    ++at_;
    // Validity is checked over the whole of `out`, because a multi-byte character may be split
    // between two refills.
    if (*stop == '"') {
      // Escapes give whole UTF-8 sequences, so the text is valid exactly when its raw bytes are.
      return is_ascii(out) || simdjson::validate_utf8(out.data(), out.size());
    }
    if (*stop != '\\' || !escape(out)) {
      return false;  // a control character, or an escape JSON has not
    }
  }
}

bool CleanJsonReader::string_or_null(std::string& out, bool& present) {
  if (next_is('n')) {
    present = false;
    out.clear();
    return literal("null");
  }
  present = true;
  return string(out);
}

bool CleanJsonReader::digits(std::uint64_t& out, std::uint64_t limit) {
  if (!want(1) || window_[at_] < '0' || window_[at_] > '9') {
    return false;
  }
  // Remembered now, because a refill in the loop may move the first digit away.
  const bool leading_zero = window_[at_] == '0';
  std::uint64_t value = 0;
  std::size_t count = 0;
  for (;;) {
    if (at_ == end_ && !refill()) {
      break;
    }
    const char c = window_[at_];
    if (c < '0' || c > '9') {
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > limit without overflowing. With the 64-bit limit
    // 18446744073709551615 and value 1844674407370955161, a next digit 5 still fits, while 6
    // lowers the quotient to 1844674407370955160 and is refused.
    if (value > (limit - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
    ++at_;
    ++count;
  }
  // `0` alone is a number, `07` is not.
  if (leading_zero && count > 1) {
    return false;
  }
  // A fraction or an exponent makes a number this reader does not take.
  if (want(1) && (window_[at_] == '.' || window_[at_] == 'e' || window_[at_] == 'E')) {
    return false;
  }
  out = value;
  return true;
}

bool CleanJsonReader::u64(std::uint64_t& out) {
  return digits(out, ~std::uint64_t{0});
}

bool CleanJsonReader::i64(std::int64_t& out) {
  const bool negative = next_is('-');
  if (negative) {
    ++at_;
  }
  std::uint64_t magnitude = 0;
  // The negative side reaches one further: 9223372036854775808 is taken only after a '-'.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (!digits(magnitude, limit) || (negative && magnitude == 0)) {
    return false;
  }
  // Negated while unsigned, as 2^63 has no positive int64_t: 0 - 2^63 wraps to 2^63, which
  // converts to the lowest value.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool CleanJsonReader::boolean(bool& out) {
  if (literal("true")) {
    out = true;
    return true;
  }
  if (literal("false")) {
    out = false;
    return true;
  }
  return false;
}

bool CleanJsonReader::skip_white_space() {
  for (;;) {
    while (at_ < end_ && is_white_space(window_[at_])) {
      ++at_;
    }
    // Either a byte that is not white space comes next or no more text can be had; failed_ tells a
    // plain end from a read error.
    if (at_ < end_ || !refill()) {
      return !failed_;
    }
  }
}

bool CleanJsonReader::at_end() {
  return skip_white_space() && at_ == end_;
}

}  // namespace vandu
