/*
 * Exercises AES-GCM sealing into a new buffer, in place and as base64 text. A blob is the nonce,
 * the ciphertext and the tag in one run, 12 + 16 = 28 bytes longer than the plaintext. The AAD is
 * not stored in it, so the opener must supply the same AAD as well as the same key. Failures
 * differ by step: Base64 for bad text, TooShort for a blob below 28 bytes, and OpenFailed when the
 * tag does not match.
 */
#include "core/crypto/sealed.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "tests/crypto/hex.h"

namespace vandu {
namespace {

using testing::from_hex;

// Joins the parts in the order given, which for a blob must be nonce, ciphertext, tag.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The AAD of file chunk `index` of `count`: both as unsigned 32-bit big-endian numbers.
Bytes chunk_aad(std::uint32_t index, std::uint32_t count) {
  Bytes aad;
  for (std::uint32_t value : {index, count}) {
    // The highest byte goes first: chunk_aad(3, 9) gives 00 00 00 03 00 00 00 09. The fixed width
    // keeps index and count apart.
    for (int shift = 24; shift >= 0; shift -= 8) {
      aad.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  return aad;
}

// GoogleTest builds a new fixture for each test, so every test gets its own random key.
class SealedTest : public ::testing::Test {
 protected:
  Key32 key_{random_bytes(Key32::kSize)};
};

// NIST GCM test cases 13 and 14 (256-bit zero key, zero nonce), assembled as blobs.
TEST_F(SealedTest, OpensPublishedVectors) {
  const Key32 zero_key;
  const Bytes nonce(kNonceSize, 0);

  const Bytes blob = concat({nonce, from_hex("cea7403d4d606b6e074ec5d3baf39d18"),
                             from_hex("d0d1c8a799996bf0265b98b5d48ab919")});
  auto plain = aes_gcm_open(zero_key, blob, {});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, Bytes(16, 0));

  // With no plaintext the blob is just nonce and tag, the shortest one that can open.
  const Bytes empty_blob = concat({nonce, from_hex("530f8afbc74536b9a963b4f1c4cb738b")});
  ASSERT_EQ(empty_blob.size(), kSealOverhead);
  auto empty = aes_gcm_open(zero_key, empty_blob, {});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  Bytes wrong_tag = blob;
  // The last byte belongs to the tag, so the blob is refused although its ciphertext is intact.
  wrong_tag.back() ^= 0x01;
  auto refused = aes_gcm_open(zero_key, wrong_tag, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CryptoError::Kind::OpenFailed);
}

TEST_F(SealedTest, RoundTripsWithAad) {
  // 15, 16 and 17 lie around the 16-byte AES block; the last size is 1 MiB.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 1u << 20}) {
    const Bytes plain = random_bytes(size);
    const Bytes aad = chunk_aad(3, 9);
    const Bytes blob = aes_gcm_seal(key_, plain, aad);
    EXPECT_EQ(blob.size(), size + kSealOverhead);
    auto opened = aes_gcm_open(key_, blob, aad);
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SealedTest, SealingInPlaceGivesABlobThatOpens) {
  for (std::size_t size : {0u, 1u, 17u, 1u << 20}) {
    const Bytes plain = random_bytes(size);
    const Bytes aad = chunk_aad(3, 9);
    // The caller lays out the buffer: room for the nonce, the plaintext, then room for the tag.
    // For 17 bytes that makes 12 + 17 + 16 = 45.
    Bytes blob(kNonceSize, 0);
    blob.insert(blob.end(), plain.begin(), plain.end());
    blob.resize(size + kSealOverhead);
    aes_gcm_seal_in_place(key_, blob, aad);
    auto opened = aes_gcm_open(key_, blob, aad);
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(*opened, plain);
    // An empty ciphertext equals an empty plaintext, so the check that the bytes changed leaves
    // size 0 out.
    if (size > 0) {
      EXPECT_NE(Bytes(blob.begin() + kNonceSize, blob.end() - kTagSize), plain);
    }
  }
}

TEST_F(SealedTest, OpeningInPlaceLeavesThePlaintextWhereTheCiphertextWas) {
  const Bytes aad = chunk_aad(2, 5);
  for (std::size_t size : {0u, 1u, 17u, 1u << 20}) {
    const Bytes plain = random_bytes(size);
    Bytes blob = aes_gcm_seal(key_, plain, aad);
    auto opened = aes_gcm_open_in_place(key_, blob, aad);
    ASSERT_TRUE(opened) << size;
    // The result is a view into blob, just past the nonce, so it is valid only while blob lives
    // and is not resized.
    EXPECT_EQ(opened->data(), blob.data() + kNonceSize);
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);
  }
  // A tag that does not match leaves no unauthenticated plaintext behind.
  const Bytes plain = random_bytes(64);
  Bytes blob = aes_gcm_seal(key_, plain, aad);
  blob.back() ^= 1;
  auto refused = aes_gcm_open_in_place(key_, blob, aad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CryptoError::Kind::OpenFailed);
  // The ciphertext is overwritten too, so a blob refused in place cannot be tried again with
  // another key or AAD.
  EXPECT_EQ(Bytes(blob.begin() + kNonceSize, blob.end() - kTagSize), Bytes(plain.size(), 0));
  Bytes short_blob(kSealOverhead - 1, 0);
  auto too_short = aes_gcm_open_in_place(key_, short_blob, aad);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().kind, CryptoError::Kind::TooShort);
}

TEST_F(SealedTest, TooShortIsRefusedBeforeOpening) {
  // 27 is one byte under the overhead; the empty plaintext sealed below gives exactly 28 and
  // opens.
  for (std::size_t size : {0u, 1u, 12u, 27u}) {
    auto opened = aes_gcm_open(key_, Bytes(size, 0), {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, CryptoError::Kind::TooShort) << size;
  }
  auto empty = aes_gcm_open(key_, aes_gcm_seal(key_, {}, {}), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SealedTest, AnyFlippedByteFailsToOpen) {
  const Bytes aad = chunk_aad(0, 1);
  const Bytes blob = aes_gcm_seal(key_, as_bytes("hello"), aad);
  // The blob has 12 + 5 + 16 = 33 bytes, so the flips reach the nonce, the ciphertext and the tag,
  // each byte once in its lowest and once in its highest bit.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x80}) {
      Bytes altered = blob;
      altered[i] ^= mask;
      auto opened = aes_gcm_open(key_, altered, aad);
      ASSERT_FALSE(opened) << "byte " << i;
      EXPECT_EQ(opened.error().kind, CryptoError::Kind::OpenFailed);
    }
  }
}

TEST_F(SealedTest, WrongKeyOrAadFailsToOpen) {
  const Bytes blob = aes_gcm_seal(key_, as_bytes("chunk"), chunk_aad(1, 4));
  // Opening with the right key and AAD first shows that the refusals below come from the changed
  // input alone.
  ASSERT_TRUE(aes_gcm_open(key_, blob, chunk_aad(1, 4)));

  const Key32 other_key(random_bytes(Key32::kSize));
  // Each row departs from the sealed chunk in one way: the key, the index, the count, the two
  // numbers swapped, or no AAD.
  const std::pair<const Key32*, Bytes> wrong[] = {
      {&other_key, chunk_aad(1, 4)},
      {&key_, chunk_aad(2, 4)},
      {&key_, chunk_aad(1, 5)},
      {&key_, chunk_aad(4, 1)},
      {&key_, {}},
  };
  for (const auto& [key, aad] : wrong) {
    auto opened = aes_gcm_open(*key, blob, aad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, CryptoError::Kind::OpenFailed);
  }
}

TEST_F(SealedTest, EachSealDrawsAFreshNonce) {
  const Bytes a = aes_gcm_seal(key_, as_bytes("same"), {});
  const Bytes b = aes_gcm_seal(key_, as_bytes("same"), {});
  // Repeating a nonce under one key would repeat the GCM key stream and expose how two plaintexts
  // differ, so even equal input needs a new one.
  EXPECT_NE(Bytes(a.begin(), a.begin() + kNonceSize), Bytes(b.begin(), b.begin() + kNonceSize));
  EXPECT_NE(a, b);
}

TEST_F(SealedTest, TextFormRoundTripsAndReportsBothSteps) {
  const std::string text = seal_b64(key_, as_bytes("{\"name\":\"a\"}"));
  auto opened = open_b64(key_, "  " + text + "\n");
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_string(*opened), "{\"name\":\"a\"}");

  // The text form uses empty AAD.
  auto raw = decode_base64(text);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(aes_gcm_open(key_, *raw, {}));

  // The 40-byte blob makes 56 characters; without the first, 55 remain, which is no multiple of
  // four, so decoding fails before any decryption.
  auto bad_text = open_b64(key_, text.substr(1));
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind, CryptoError::Kind::Base64);
  EXPECT_FALSE(bad_text.error().detail.empty());

  // This is valid base64, so the first step passes and the length check on the 27 bytes refuses
  // it.
  auto short_blob = open_b64(key_, encode_base64(Bytes(27, 0)));
  ASSERT_FALSE(short_blob);
  EXPECT_EQ(short_blob.error().kind, CryptoError::Kind::TooShort);
}

}  // namespace
}  // namespace vandu
