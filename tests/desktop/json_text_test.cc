// The fast JSON text writer against the project's JSON writer: the same text for every
// well-formed string, and replacement characters for ill-formed ones.
#include "desktop/json_text.h"

#include <gtest/gtest.h>

#include "core/crypto/unicode.h"
#include "core/json/json.h"

namespace vandu {
namespace {

TEST(JsonText, EscapesAsTheJsonWriterDoes) {
  std::string every_byte;
  // Byte 0 is left out because the case with an embedded NUL covers it; 1 to 127 are the other
  // ASCII bytes.
  for (int byte = 1; byte < 0x80; ++byte) {
    every_byte += static_cast<char>(byte);
  }
  // The length 10 in the NUL case is needed: built from the pointer alone, the string would end
  // after "nul".
  for (const std::string& text :
       {std::string(), std::string("plain"), std::string("quote \" and back\\slash"),
        std::string("\b\f\n\r\t\x01\x1f\x7f"), std::string("caf\u00e9 \u65e5\u672c \U0001f600"),
        std::string("nul\0inside", 10), every_byte}) {
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, to_compact_text(Json(text))) << text;
  }
}

TEST(JsonText, IllFormedTextIsWrittenWithReplacementCharacters) {
  // A byte that UTF-8 has no use for, a lead byte cut off by the end, an encoded surrogate
  // (U+D800) and a continuation byte with no lead.
  for (const std::string& text : {std::string("\xff"), std::string("ab\xc3"),
                                  std::string("\xed\xa0\x80 surrogate"), std::string("a\x80z")}) {
    std::string out;
    append_json_string(out, text);
    auto back = parse_json_strict(out);
    ASSERT_TRUE(back) << back.error();
    // Comparing with to_valid_utf8 also fixes how many replacement characters each broken sequence
    // gives.
    EXPECT_EQ(back->get<std::string>(), to_valid_utf8(text));
  }
}

TEST(JsonText, NumbersAndNull) {
  std::string out;
  append_json_number(out, 0);
  out += ',';
  // 2^64 - 1 would lose digits if it passed through a double.
  append_json_number(out, 18446744073709551615u);
  out += ',';
  append_json_number_or_null(out, std::nullopt);
  out += ',';
  append_json_string_or_null(out, std::nullopt);
  out += ',';
  append_json_boolean(out, false);
  EXPECT_EQ(out, "0,18446744073709551615,null,null,false");
}

}  // namespace
}  // namespace vandu
