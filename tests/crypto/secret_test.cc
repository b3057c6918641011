/*
 * Checks the holders of secret data: a fixed-size key that clears its memory when destroyed, a
 * wipe for strings, and a byte buffer that hands its content over when moved.
 */
#include "core/crypto/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "platform/internal_error.h"

namespace vandu {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(Key32, WipesItselfOnDestruction) {
  // The key is built in storage the test owns, so its bytes can still be read after the destructor
  // has run.
  alignas(Key32) std::uint8_t storage[sizeof(Key32)];
  const Bytes material(Key32::kSize, 0xa5);
  auto* key = new (storage) Key32(material);
  // Shows the key material was really there, so the zeros below come from the destructor.
  ASSERT_EQ(key->view()[0], 0xa5);
  key->~Key32();
  EXPECT_TRUE(all_zero(storage));
}

TEST(Key32, RefusesOtherLengths) {
  EXPECT_THROW(Key32(Bytes(31, 1)), platform::InternalError);
  EXPECT_THROW(Key32(Bytes(33, 1)), platform::InternalError);
  const Bytes material = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const Key32 key(material);
  EXPECT_TRUE(std::equal(material.begin(), material.end(), key.view().begin()));
}

TEST(Wipe, ZeroesTheWholeTextIncludingWhatShorteningLeftBehind) {
  std::string text(100, 'x');
  // Shortening keeps the allocation, so old characters remain beyond the new end.
  text.resize(10);
  wipe(text);
  EXPECT_EQ(text, std::string(10, '\0'));
  text.resize(text.capacity());
  EXPECT_EQ(text, std::string(text.size(), '\0'));
}

TEST(SecretBytes, MoveLeavesTheSourceEmpty) {
  SecretBytes a(Bytes{1, 2, 3});
  SecretBytes b(Bytes{9});
  // The move replaces the byte b held before and leaves a with size 0.
  b = std::move(a);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.view()[2], 3);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
  SecretBytes c(std::move(b));
  EXPECT_EQ(c.size(), 3u);
}

}  // namespace
}  // namespace vandu
