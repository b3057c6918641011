// What the fast readers of the state file and the remote cache share: the clean JSON this
// system writes, read a part at a time from a bounded window over the file, token by token as
// the reader expects them. Each step reads exactly one form (fixed punctuation and white space,
// integers in plain decimal, strings with JSON's escapes and valid UTF-8) and fails on anything
// else; the fast reader then gives up and the strict reader, whose results and texts are the
// authority, reads the file instead. So nothing the fast reader accepts can read otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/streamed_record.h"

namespace vandu {

class CleanJsonReader {
 public:
  explicit CleanJsonReader(const TextPartSource& source);
  CleanJsonReader(const CleanJsonReader&) = delete;
  CleanJsonReader& operator=(const CleanJsonReader&) = delete;

  // Takes these exact bytes when they come next.
  bool literal(std::string_view expected);
  // Whether the next byte is `c` (nothing is taken).
  bool next_is(char c);
  // A string, its escapes decoded, into `out` (its storage reused).
  bool string(std::string& out);
  // A string into `out`, or null (then `present` is false).
  bool string_or_null(std::string& out, bool& present);
  // A non-negative integer without sign, fraction or exponent that fits 64 bits.
  bool u64(std::uint64_t& out);
  // An integer with an optional '-' that fits 64 bits signed.
  bool i64(std::int64_t& out);
  bool boolean(bool& out);
  // Only white space follows, and the whole text was read.
  bool at_end();
  // Takes any white space; false only when the text could not be read.
  bool skip_white_space();

 private:
  // At least `n` bytes ahead unless the text ends first; false then, or when a read fails.
  bool want(std::size_t n);
  bool refill();
  bool digits(std::uint64_t& out, std::uint64_t limit);
  bool escape(std::string& out);

  const TextPartSource& source_;
  std::vector<char> window_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;   // the source said the text is over, or failed
  bool failed_ = false;  // the source failed
};

}  // namespace vandu
