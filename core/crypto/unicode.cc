// NFKC, lower-casing and white-space trimming through ICU.
//
// nfkc() may be given a password, so it keeps every intermediate copy in buffers that it owns
// and wipes: the UTF-16 form of the input and the normalised UTF-16 form. The output buffer is
// sized so that ICU never has to move the text into an allocation of its own.
#include "core/crypto/unicode.h"

#include <openssl/crypto.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/internal_error.h"

namespace vandu {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;
// NFKC turns one UTF-16 unit into at most 18 (U+FDFA), so a buffer of this many units per
// input unit never has to grow.
constexpr std::size_t kNfkcMaxExpansion = 18;

// A UTF-16 buffer that is zeroed when it is released.
class WipedUtf16 {
 public:
  explicit WipedUtf16(std::size_t size) : units_(size) {}
  WipedUtf16(const WipedUtf16&) = delete;
  WipedUtf16& operator=(const WipedUtf16&) = delete;
  ~WipedUtf16() { clear(); }

  char16_t* data() { return units_.data(); }
  std::size_t size() const { return units_.size(); }
  void resize(std::size_t size) {
    clear();
    units_.resize(size);
  }

 private:
  void clear() {
    if (!units_.empty()) {
      OPENSSL_cleanse(units_.data(), units_.size() * sizeof(char16_t));
    }
  }
  std::vector<char16_t> units_;
};

// Zeroes the buffer a UnicodeString owns, whatever its length.
void wipe_unicode_string(icu::UnicodeString& text) {
  char16_t* buffer = text.getBuffer(-1);
  if (buffer != nullptr) {
    OPENSSL_cleanse(buffer, static_cast<std::size_t>(text.getCapacity()) * sizeof(char16_t));
    text.releaseBuffer(0);
  }
}

// ICU counts in int32_t; `limit` leaves room for the growth that the operation may cause.
int32_t checked_length(std::size_t length, std::size_t limit) {
  if (length > limit) {
    throw platform::InternalError("text too long for Unicode processing cannot occur here");
  }
  return static_cast<int>(length);
}

std::string to_utf8(const char16_t* units, int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8WithSub(nullptr, 0, &needed, units, length, kReplacement, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    throw platform::InternalError("UTF-16 to UTF-8 conversion cannot fail here");
  }
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), needed, nullptr, units, length, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) {
    throw platform::InternalError("UTF-16 to UTF-8 conversion cannot fail here");
  }
  return utf8;
}

}  // namespace

std::string nfkc(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  // UTF-8 to UTF-16 never needs more units than there are bytes.
  const int32_t input_length = checked_length(utf8.size(), INT32_MAX / kNfkcMaxExpansion);
  WipedUtf16 input(utf8.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t input_units = 0;
  u_strFromUTF8WithSub(input.data(), input_length, &input_units, utf8.data(), input_length,
                       kReplacement, nullptr, &status);
  if (U_FAILURE(status)) {
    throw platform::InternalError("UTF-8 to UTF-16 conversion cannot fail here");
  }

  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) {
    throw platform::InternalError("the NFKC normaliser cannot be missing here");
  }
  WipedUtf16 output(static_cast<std::size_t>(input_units) * kNfkcMaxExpansion);
  const icu::UnicodeString source(false, input.data(), input_units);
  icu::UnicodeString normalised(output.data(), 0, static_cast<int32_t>(output.size()));
  normalizer->normalize(source, normalised, status);
  if (U_FAILURE(status)) {
    wipe_unicode_string(normalised);
    throw platform::InternalError("NFKC normalisation cannot fail here");
  }
  if (normalised.getBuffer() != output.data()) {
    // Only a future Unicode version could make ICU move the text into a buffer of its own:
    // copy it back and wipe that one.
    output.resize(static_cast<std::size_t>(normalised.length()));
    normalised.extract(0, normalised.length(), output.data());
    const int32_t length = normalised.length();
    wipe_unicode_string(normalised);
    return to_utf8(output.data(), length);
  }
  return to_utf8(output.data(), normalised.length());
}

std::string lower_case(std::string_view utf8) {
  const int32_t length = checked_length(utf8.size(), INT32_MAX);
  // Pure ASCII lower-cases by the ASCII letters alone under the root rules (no ASCII character
  // has a special casing there), so most names never reach ICU.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string result(utf8);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return result;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), length));
  text.toLower(icu::Locale::getRoot());
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string trim_white_space(std::string_view utf8) {
  return std::string(trim_white_space_view(utf8));
}

std::string_view trim_white_space_view(std::string_view utf8) {
  // A code point takes at most four bytes, so each step decodes within a four-byte window;
  // that keeps ICU's 32-bit offsets valid for texts of any length.
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const auto window = static_cast<int32_t>(std::min<std::size_t>(utf8.size() - begin, 4));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(s + begin, next, window, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    begin += static_cast<std::size_t>(next);
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t window_start = std::max(begin, end - std::min<std::size_t>(end, 4));
    auto previous = static_cast<int32_t>(end - window_start);
    UChar32 c;
    U8_PREV(s + window_start, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    end = window_start + static_cast<std::size_t>(previous);
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace vandu

namespace vandu {

std::string to_valid_utf8(std::string_view bytes) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), checked_length(bytes.size(), INT32_MAX)));
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (s[at] < 0x80) {
      ++at;
      continue;
    }
    // As in trim_white_space_view: one code point at a time within a four-byte window.
    const auto window = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - at, 4));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(s + at, next, window, c);
    if (c < 0) {
      return false;
    }
    at += static_cast<std::size_t>(next);
  }
  return true;
}

}  // namespace vandu
