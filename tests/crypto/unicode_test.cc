#include "core/crypto/unicode.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

TEST(Nfkc, ComposesAndFoldsCompatibilityForms) {
  EXPECT_EQ(nfkc("Cafe\u0301 \ufb01le"), "Caf\u00e9 file");
  EXPECT_EQ(nfkc("Caf\u00e9 file"), "Caf\u00e9 file");
  EXPECT_EQ(nfkc("\uff21\u2460"), "A1");  // full-width A, circled one
  EXPECT_EQ(nfkc(""), "");
}

TEST(Nfkc, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(nfkc("a\xff"
                 "b"),
            "a\ufffd"
            "b");
  EXPECT_EQ(nfkc("\xc3"), "\ufffd");
}

TEST(Nfkc, LargestExpansionFits) {
  // U+FDFA expands to 18 code points.
  const std::string expanded =
      "\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064a\u0647 "
      "\u0648\u0633\u0644\u0645";
  std::string input;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    input += "\ufdfa";
    expected += expanded;
  }
  EXPECT_EQ(nfkc("\ufdfa"), expanded);
  EXPECT_EQ(nfkc(input), expected);
}

TEST(LowerCase, UsesFullRootMappings) {
  EXPECT_EQ(lower_case("\u00c9MAIL@EXAMPLE.COM"), "\u00e9mail@example.com");
  // Full mapping: capital I with dot above becomes two code points outside Turkish rules.
  EXPECT_EQ(lower_case("\u0130"), "i\u0307");
  // Final sigma depends on context.
  EXPECT_EQ(lower_case("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(lower_case(""), "");
}

TEST(LowerCase, AsciiTextGivesWhatTheFullMappingsGive) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) {
    ascii += static_cast<char>(c);
  }
  // A leading non-ASCII letter that is already lower case sends the text through ICU.
  const std::string through_icu = lower_case("\u00e9" + ascii);
  EXPECT_EQ(lower_case(ascii), through_icu.substr(2));
  EXPECT_EQ(lower_case("Folder-0001/README.TXT"), "folder-0001/readme.txt");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\n a b \r\f\v"), "a b");
  EXPECT_EQ(trim_white_space("\u00a0\u3000a\u2003b\u2029\u0085"), "a\u2003b");
  EXPECT_EQ(trim_white_space(" \n\u3000"), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
  // Zero-width space is not white space.
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");
}

TEST(ValidUtf8, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9t\xc3\xa9", true},  // é
      {"\xf0\x9f\x98\x80", true},   // a four-byte emoji
      {"\xff", false},              // never a UTF-8 byte
      {"ab\xc3", false},            // cut short at the end
      {"\xc0\xaf", false},          // over-long form of '/'
      {"\xed\xa0\x80", false},      // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"a\x80z", false},            // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_well_formed_utf8(c.bytes), c.valid)
        << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(is_well_formed_utf8(c.bytes), to_valid_utf8(c.bytes) == c.bytes);
  }
}

}  // namespace
}  // namespace vandu
