/*
 * Pins the path from a password and a base64 salt to the keys made from them. stretch_password
 * decodes the salt, chooses the function by its exact name and stretches the normalized password;
 * hkdf_sha256 then turns that one result into separate keys, one per label. The expected values
 * are fixed, since any change in a step would give different keys for the same password. A failure
 * holds either a CryptoError, for the salt or Argon2, or an UnsupportedKdf, for the name or the
 * iteration count.
 */
#include "core/crypto/kdf.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "platform/memory_usage.h"
#include "tests/crypto/hex.h"

namespace vandu {
namespace {

using testing::from_hex;

// "Cafe" + U+0301 + " " + U+FB01 + "le": a decomposed accent and a ligature; NFKC gives the
// UTF-8 of "Café file".
constexpr std::string_view kDecomposedPassword = "Cafe\u0301 \ufb01le";
// The same text already in NFKC form, so both spellings must stretch to one key.
constexpr std::string_view kComposedPassword = "Caf\u00e9 file";
constexpr std::string_view kSalt = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 0x00..0x0f

// The label bytes go into the derivation, so a counted terminator or an edited label would change
// the derived keys.
TEST(Labels, HaveTheAgreedLengths) {
  EXPECT_EQ(kAuthLabel.size(), 14u);
  EXPECT_EQ(kKekLabel.size(), 13u);
  EXPECT_EQ(kThumbLabel.size(), 5u);
}

TEST(Pbkdf2, PublishedVectors) {
  // RFC 7914 section 11, first 32 of the 64 bytes.
  EXPECT_EQ(to_hex(pbkdf2_sha256(as_bytes("passwd"), as_bytes("salt"), 1).view()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  EXPECT_EQ(to_hex(pbkdf2_sha256(as_bytes("Password"), as_bytes("NaCl"), 80000).view()),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
}

// One whole derivation. The stretched key and kek are in hex and auth_key_b64 in base64; the last
// two both come from the stretched key, under different labels.
struct Derivation {
  std::string_view kdf;
  std::uint32_t iterations;
  std::string_view stretched;
  std::string_view auth_key_b64;
  std::string_view kek;
};

// Argon2 ignores the iteration count, so its row holds 0; PBKDF2 uses the 1000 given.
constexpr Derivation kDerivations[] = {
    {"argon2id-v1", 0, "b7f766aa16e6a03e60ef4a63077ed4905df2f234331627b1ec2a33b3ab26f4a1",
     "U/OGgMVrxH+gxEG+M+FQAC3J4Fz4kAvu/+9CqB0P8+k=",
     "04c77d19b2caaa6bd6c1401796da52cc29e82f2ad25aadeac4da5aa5d7f28c61"},
    {"pbkdf2-sha256", 1000, "b99ffe5f96f46a1444b50e4034a1d7ed1e9234fe651cf6e1b65dff4088123f5e",
     "PICnhBIqVcPPd7udYXeBWqyrP2XwlLZMRkSRMQ3JSCg=",
     "d8622de96b1de0979fb70c16dfd53c869402ff364c8ba43efe567e7a27c3e0d4"},
};

TEST(StretchPassword, DerivesTheAgreedKeys) {
  for (const auto& d : kDerivations) {
    auto stretched = stretch_password(d.kdf, kSalt, d.iterations, kDecomposedPassword);
    ASSERT_TRUE(stretched) << d.kdf;
    EXPECT_EQ(to_hex(stretched->view()), d.stretched) << d.kdf;
    EXPECT_EQ(encode_base64(hkdf_sha256(*stretched, kAuthLabel).view()), d.auth_key_b64) << d.kdf;
    EXPECT_EQ(to_hex(hkdf_sha256(*stretched, kKekLabel).view()), d.kek) << d.kdf;
  }
}

TEST(StretchPassword, ComposedAndDecomposedFormsGiveTheSameKey) {
  for (const auto& d : kDerivations) {
    auto composed = stretch_password(d.kdf, kSalt, d.iterations, kComposedPassword);
    ASSERT_TRUE(composed) << d.kdf;
    EXPECT_EQ(to_hex(composed->view()), d.stretched) << d.kdf;
  }
}

TEST(StretchPassword, Argon2IgnoresIterationsAndUsesTheWholeSalt) {
  auto a = stretch_password(kKdfArgon2id, kSalt, 7, "pw");
  auto b = stretch_password(kKdfArgon2id, kSalt, 100000, "pw");
  // This salt has the same 16-byte length and differs from kSalt in the last byte alone, 0x0e
  // instead of 0x0f.
  auto c = stretch_password(kKdfArgon2id, "AAECAwQFBgcICQoLDA0ODg==", 7, "pw");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

TEST(StretchPassword, Argon2NeedsEightBytesOfSalt) {
  // Seven bytes is one below the limit and eight, tried at the end, is the first length accepted.
  // The error is a CryptoError, not an UnsupportedKdf, because the function itself is known.
  auto seven = stretch_password(kKdfArgon2id, encode_base64(Bytes(7, 1)), 0, "password");
  ASSERT_FALSE(seven);
  const auto* error = std::get_if<CryptoError>(&seven.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, CryptoError::Kind::Argon2);
  EXPECT_EQ(error->text(), "argon2 failed: Salt is too short");

  EXPECT_TRUE(stretch_password(kKdfArgon2id, encode_base64(Bytes(8, 1)), 0, "password"));
}

// The allocator is set up as tunables may set it, to keep what is freed: no buffer of its own
// pages, no trimming of the heap (a sanitizer's allocator ignores this, and keeps freed memory in
// its quarantine anyway). The stretch's 64 MiB must go back to the system all the same.
TEST(StretchPassword, Argon2GivesItsWorkingMemoryBackWhateverTheAllocatorKeeps) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // A limit of 0 stops malloc from giving large blocks their own mappings, and the 1 GiB threshold
  // below keeps free memory at the top of the heap.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The peak counts from here, so memory used by earlier tests in the same process does not pass
  // for the stretch's own.
  ASSERT_TRUE(platform::reset_peak_resident_memory());
  const auto before = platform::resident_memory();
  auto key = stretch_password(kKdfArgon2id, kSalt, 0, "password");
  const auto after = platform::resident_memory();
  // These are glibc's default values. They go back before the next assertions, because a failed
  // ASSERT leaves the test at once and later tests share the allocator.
  mallopt(M_MMAP_MAX, 65536);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  ASSERT_TRUE(key && before && after);
  EXPECT_GE(after->peak_bytes, before->current_bytes + 60 * kMiB);  // it was all touched
  // Keeping the 64 MiB would exceed this bound by far; the 8 MiB leave room for unrelated growth.
  EXPECT_LT(after->current_bytes, before->current_bytes + 8 * kMiB);
}

TEST(StretchPassword, EmptyPasswordIsStretched) {
  auto argon2 = stretch_password(kKdfArgon2id, kSalt, 0, "");
  auto pbkdf2 = stretch_password(kKdfPbkdf2, kSalt, 1, "");
  ASSERT_TRUE(argon2 && pbkdf2);
  EXPECT_NE(*argon2, Key32());
  // The salt goes in here as raw bytes, which shows that stretch_password uses the decoded salt
  // and not its base64 text.
  EXPECT_EQ(*pbkdf2, pbkdf2_sha256({}, from_hex("000102030405060708090a0b0c0d0e0f"), 1));
}

// Names match exactly: another case, a trailing space or a missing version suffix is unknown, and
// the error returns the name as it was given.
TEST(StretchPassword, UnknownKdfCarriesItsText) {
  for (std::string_view kdf :
       {"", "argon2id", "Argon2id-v1", "argon2id-v1 ", "pbkdf2-sha512", "scrypt"}) {
    auto result = stretch_password(kdf, kSalt, 1000, "password");
    ASSERT_FALSE(result) << kdf;
    const auto* unsupported = std::get_if<UnsupportedKdf>(&result.error());
    ASSERT_NE(unsupported, nullptr) << kdf;
    EXPECT_EQ(unsupported->kdf, kdf);
  }
}

TEST(StretchPassword, Pbkdf2IterationCountsOutsideTheLibrarysRangeAreUnsupported) {
  // 0x80000000 is 2^31, one more than a signed 32-bit integer holds. The error names PBKDF2
  // although that name is known, so a bad count and an unknown name reach the caller as the same
  // type.
  for (std::uint32_t iterations : {0u, 0x80000000u, 0xffffffffu}) {
    auto result = stretch_password(kKdfPbkdf2, kSalt, iterations, "password");
    ASSERT_FALSE(result) << iterations;
    const auto* unsupported = std::get_if<UnsupportedKdf>(&result.error());
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->kdf, kKdfPbkdf2);
  }
}

TEST(StretchPassword, SaltIsDecodedBeforeTheKdfIsChosen) {
  for (std::string_view kdf : {kKdfArgon2id, kKdfPbkdf2, std::string_view("unknown")}) {
    // One '=' is missing, leaving 23 characters. Even the unknown name reports the salt, so the
    // salt error comes first.
    auto result = stretch_password(kdf, "AAECAwQFBgcICQoLDA0ODw=", 1000, "password");
    ASSERT_FALSE(result);
    const auto* error = std::get_if<CryptoError>(&result.error());
    ASSERT_NE(error, nullptr) << kdf;
    EXPECT_EQ(error->text(), "invalid base64: invalid length");
  }
}

}  // namespace
}  // namespace vandu
