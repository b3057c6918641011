/*
 * Checks that random bytes come in the requested size, zero included, and differ between draws.
 */
#include "core/crypto/random.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

TEST(Random, FreshBytesOfTheRequestedSize) {
  EXPECT_TRUE(random_bytes(0).empty());
  const Bytes a = random_bytes(32);
  const Bytes b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Equal draws have a chance of 2^-256.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(32, 0));
}

}  // namespace
}  // namespace vandu
