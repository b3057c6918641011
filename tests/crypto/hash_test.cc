/*
 * Checks SHA-256 against published digests, the byte comparison for equal and unequal input, and
 * the hex form that the digests are compared in.
 */
#include "core/crypto/hash.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

TEST(Sha256, PublishedVectors) {
  // FIPS 180-2 examples.
  EXPECT_EQ(to_hex(sha256(as_bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes plus the padding byte and 8-byte length exceed 64, so the hash runs over two
  // blocks.
  EXPECT_EQ(to_hex(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(constant_time_equal(as_bytes(""), as_bytes("")));
  EXPECT_TRUE(constant_time_equal(as_bytes("abcd"), as_bytes("abcd")));
  // The mismatches sit in the last byte, then the first, then in the length alone.
  EXPECT_FALSE(constant_time_equal(as_bytes("abcd"), as_bytes("abce")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abcd"), as_bytes("bbcd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abcd"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes(""), as_bytes("a")));
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0f would come out shorter without their leading zero.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace vandu
