// SHA-256 through OpenSSL's EVP interface, constant-time comparison and hexadecimal text.
#include "core/crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/internal_error.h"

namespace vandu {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw platform::InternalError("SHA-256 cannot fail here");
  }
  return digest;
}

// The parts are hashed as one run of bytes with no separators, so {"ab", "c"} and {"a", "bc"} give
// the same digest. Callers that need to tell such splits apart must put lengths or separators in
// the parts.
Sha256Digest sha256(std::initializer_list<ByteView> parts) {
  // The digest is fetched once, and each thread keeps one context, so that a short input costs
  // little more than its own hashing.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  EVP_MD_CTX* ctx = context.ctx;
  // Initialising on every call discards whatever state an earlier call left in the thread's
  // context, even one that threw halfway.
  bool ok = kSha256 != nullptr && ctx != nullptr && EVP_DigestInit_ex2(ctx, kSha256, nullptr) == 1;
  for (ByteView part : parts) {
    // After a first failure the remaining updates are skipped, and the single check below reports
    // it.
    ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  }
  Sha256Digest digest;
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size()) {
    throw platform::InternalError("SHA-256 cannot fail here");
  }
  return digest;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr ||
      EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    throw platform::InternalError("SHA-256 cannot fail here");
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256Stream::update(ByteView part) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), part.data(), part.size()) != 1) {
    throw platform::InternalError("SHA-256 cannot fail here");
  }
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest;
  unsigned int length = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  // Once finalised, a context must be initialised again before it takes more data, so that is done
  // here and the next update starts a new message. Calling this with no update before it gives the
  // digest of empty input.
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex2(ctx, EVP_sha256(), nullptr) != 1) {
    throw platform::InternalError("SHA-256 cannot fail here");
  }
  return digest;
}

bool constant_time_equal(ByteView a, ByteView b) {
  // Unequal lengths return at once, so the length is not hidden, only the contents.
  if (a.size() != b.size()) {
    return false;
  }
  // Empty views may carry null pointers, so they are settled without calling the comparison.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High half first: 0xa7 gives 10, the digit 'a', then 7, so the text reads "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace vandu
