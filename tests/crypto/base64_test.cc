/*
 * Checks the Base64 encoder against two decoders that differ in strictness. decode_base64 trims
 * white space at the ends and explains a refusal in its error's description, while
 * decode_canonical_base64 fills a buffer the caller has already sized and tells only success or
 * failure. Published vectors and round trips cover good input, and tables of malformed text cover
 * refusals, including the exact wording of the descriptions.
 */
#include "core/crypto/base64.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, PublishedVectorsEncodeAndDecode) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(encode_base64(as_bytes(v.plain)), v.encoded);
    auto decoded = decode_base64(v.encoded);
    ASSERT_TRUE(decoded) << v.encoded << ": " << decoded.error().description;
    EXPECT_EQ(to_string(*decoded), v.plain);
  }
}

// Lengths 253 to 256 leave remainders 1, 2, 0 and 1 when divided by 3, so two, one and no padding
// characters all occur. Counting down from 255 puts the high values in every prefix, which brings
// out both '+' and '/'.
TEST(Base64, EveryByteValueRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<std::uint8_t>(255 - i));
  }
  for (std::size_t length = 253; length <= all.size(); ++length) {
    const ByteView bytes(all.data(), length);
    const std::string text = encode_base64(bytes);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Bytes(bytes.begin(), bytes.end()));
  }
}

TEST(Base64, WhiteSpaceAtTheEndsIsIgnored) {
  for (std::string_view text : {"  Zm9vYg==  ", "Zm9vYg==\n", "Zm9vYg==\r\n", "\t\f\vZm9vYg==\v",
                                "\u00a0\u3000Zm9vYg==\u2028", "\n"}) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().description;
    // White space alone trims to empty text, which decodes to no bytes and is not an error.
    EXPECT_EQ(to_string(*decoded), text == "\n" ? "" : "foob");
  }
}

struct BadText {
  std::string_view text;
  std::string_view description;
};

// The descriptions also fix which fault is named first: "Zm9v Yg==" has nine characters, yet the
// space is reported and not the length. In "Zh==" the 'h' is 33, binary 100001, whose low four
// bits belong to no byte; ignoring them would let it decode to "f" just as "Zg==" does.
TEST(Base64, RefusesAnythingButTheCanonicalPaddedForm) {
  const BadText cases[] = {
      {"Zg", "invalid length"},                            // missing padding
      {"Zm8", "invalid length"},                           // missing padding
      {"Zg=", "invalid length"},                           // short padding
      {"Zg===", "invalid length"},                         // extra padding
      {"Zm9v====", "invalid padding"},                     // a group of padding only
      {"Zm9vYmE=Zg==", "invalid padding"},                 // padding inside the text
      {"Zg=a", "invalid padding"},                         // padding before a character
      {"Z===", "invalid padding"},                         // three '='
      {"Zm9v!A==", "invalid character at offset 4"},       // outside the alphabet
      {"Zm9-", "invalid character at offset 3"},           // URL-safe alphabet
      {"Zm9_", "invalid character at offset 3"},           // URL-safe alphabet
      {"Zm9v Yg==", "invalid character at offset 4"},      // inner space
      {"Zm9v\nYg==", "invalid character at offset 4"},     // line break
      {"  Zm\xc3\xa9v", "invalid character at offset 4"},  // offsets count the trimmed spaces
      {std::string_view("Zm\0v", 4), "invalid character at offset 2"},
      {"Zh==", "trailing bits are not zero"},
      {"Zm9=", "trailing bits are not zero"},
      {"Zm9vYh==", "trailing bits are not zero"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().description, c.description) << c.text;
  }
}

// The canonical form decodes into a caller's buffer to exactly the bytes whose text it is; white
// space around it, which decoding trims, is not the canonical form.
TEST(Base64, TheCanonicalFormAloneDecodesInPlace) {
  // 37 is odd, so the 70 values are all different modulo 256. The lengths from 0 to 70 pass
  // through each padding form many times.
  Bytes all;
  for (int i = 0; i < 70; ++i) {
    all.push_back(static_cast<std::uint8_t>(i * 37));
  }
  for (std::size_t length = 0; length <= all.size(); ++length) {
    const ByteView bytes(all.data(), length);
    std::string text = "prefix:";
    append_base64(bytes, text);
    EXPECT_EQ(text, "prefix:" + encode_base64(bytes));
    // Skips the 7 characters of "prefix:", which append_base64 must have left in place.
    const std::string_view body = std::string_view(text).substr(7);
    ASSERT_EQ(base64_decoded_size(body), length);
    Bytes out(length);
    ASSERT_TRUE(decode_canonical_base64(body, out)) << body;
    EXPECT_EQ(out, Bytes(bytes.begin(), bytes.end()));
  }
  for (std::string_view text :
       {" Zm9vYg==", "Zm9vYg==\n", "Zg", "Zg===", "Zh==", "Zm9v!A==", "===="}) {
    Bytes out(text.size());
    // The decoded size is asked for only when the length is a multiple of 4, as with "Zh==" and
    // "===="; the other texts get an empty buffer.
    out.resize(text.size() % 4 == 0 ? base64_decoded_size(text) : 0);
    EXPECT_FALSE(decode_canonical_base64(text, out)) << text;
  }
}

}  // namespace
}  // namespace vandu
