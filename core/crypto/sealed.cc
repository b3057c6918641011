// AES-256-GCM sealing through OpenSSL's EVP interface.
#include "core/crypto/sealed.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "platform/internal_error.h"

namespace vandu {
namespace {

constexpr char kSealFault[] = "AES-GCM encrypt cannot fail here";
constexpr char kOpenFault[] = "AES-GCM decrypt cannot fail here";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext new_context(const char* fault) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) {
    throw platform::InternalError(fault);
  }
  return context;
}

// A context set up for AES-256-GCM decryption, awaiting its key and nonce.
CipherContext gcm_decrypt_context() {
  CipherContext context = new_context(kOpenFault);
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    throw platform::InternalError(kOpenFault);
  }
  return context;
}

using UpdateFunction = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Runs the cipher over `in` into `out` (which may be null for AAD), in pieces that fit the
// int lengths of the EVP interface. GCM is a stream mode: each piece yields as many bytes as
// went in.
bool update(UpdateFunction function, EVP_CIPHER_CTX* context, std::uint8_t* out, ByteView in) {
  while (!in.empty()) {
    const int piece = static_cast<int>(std::min<std::size_t>(in.size(), INT_MAX / 2));
    int written = 0;
    if (function(context, out, &written, in.data(), piece) != 1 || written != piece) {
      return false;
    }
    if (out != nullptr) {
      out += piece;
    }
    in = in.subspan(piece);
  }
  return true;
}

}  // namespace

Bytes aes_gcm_seal(const Key32& key, ByteView plaintext, ByteView aad) {
  Bytes blob;
  aes_gcm_seal_into(key, plaintext, aad, blob);
  return blob;
}

namespace {

// Draws the nonce at `nonce` and seals `plaintext` into `ciphertext` (the same bytes, or bytes
// that do not overlap them) and the tag after it.
void seal_at(const Key32& key, std::uint8_t* nonce, ByteView plaintext, std::uint8_t* ciphertext,
             ByteView aad) {
  std::uint8_t* tag = ciphertext + plaintext.size();
  random_fill({nonce, kNonceSize});

  CipherContext context = new_context(kSealFault);
  int final_length = 0;
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      !update(EVP_EncryptUpdate, context.get(), nullptr, aad) ||
      !update(EVP_EncryptUpdate, context.get(), ciphertext, plaintext) ||
      EVP_EncryptFinal_ex(context.get(), tag, &final_length) != 1 || final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    throw platform::InternalError(kSealFault);
  }
}

}  // namespace

void aes_gcm_seal_into(const Key32& key, ByteView plaintext, ByteView aad, Bytes& blob) {
  blob.resize(kNonceSize + plaintext.size() + kTagSize);
  seal_at(key, blob.data(), plaintext, blob.data() + kNonceSize, aad);
}

void aes_gcm_seal_in_place(const Key32& key, std::span<std::uint8_t> blob, ByteView aad) {
  if (blob.size() < kSealOverhead) {
    throw platform::InternalError(kSealFault);
  }
  std::uint8_t* plaintext = blob.data() + kNonceSize;
  seal_at(key, blob.data(), ByteView(plaintext, blob.size() - kSealOverhead), plaintext, aad);
}

namespace {

// Opens the ciphertext of `blob` into `plaintext` (the same bytes, or bytes that do not overlap
// them); false when the tag does not match, with `plaintext` wiped.
bool open_into(const Key32& key, ByteView blob, std::uint8_t* plaintext, ByteView aad) {
  const ByteView nonce = blob.first(kNonceSize);
  const ByteView ciphertext = blob.subspan(kNonceSize, blob.size() - kSealOverhead);
  const ByteView tag = blob.last(kTagSize);

  // Every node name is opened, so each thread keeps one context set to the cipher and gives it
  // the key and nonce afresh for every blob, which also resets its state.
  thread_local const CipherContext context = gcm_decrypt_context();
  // The cipher only reads the expected tag; the EVP interface is not const-correct.
  auto* expected_tag = const_cast<std::uint8_t*>(tag.data());
  if (EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      !update(EVP_DecryptUpdate, context.get(), nullptr, aad) ||
      !update(EVP_DecryptUpdate, context.get(), plaintext, ciphertext) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expected_tag) != 1) {
    throw platform::InternalError(kOpenFault);
  }
  // OpenSSL compares the tag in constant time.
  int final_length = 0;
  if (EVP_DecryptFinal_ex(context.get(), plaintext + ciphertext.size(), &final_length) != 1) {
    // Unauthenticated plaintext must not linger.
    wipe(std::span(plaintext, ciphertext.size()));
    return false;
  }
  return true;
}

}  // namespace

[[nodiscard]] std::expected<Bytes, CryptoError> aes_gcm_open(const Key32& key, ByteView blob,
                                                             ByteView aad) {
  if (blob.size() < kSealOverhead) {
    return std::unexpected(CryptoError::too_short());
  }
  Bytes plaintext(blob.size() - kSealOverhead);
  if (!open_into(key, blob, plaintext.data(), aad)) {
    return std::unexpected(CryptoError::open_failed());
  }
  return plaintext;
}

[[nodiscard]] std::expected<std::span<std::uint8_t>, CryptoError> aes_gcm_open_in_place(
    const Key32& key, std::span<std::uint8_t> blob, ByteView aad) {
  if (blob.size() < kSealOverhead) {
    return std::unexpected(CryptoError::too_short());
  }
  const std::span<std::uint8_t> plaintext = blob.subspan(kNonceSize, blob.size() - kSealOverhead);
  if (!open_into(key, blob, plaintext.data(), aad)) {
    return std::unexpected(CryptoError::open_failed());
  }
  return plaintext;
}

std::string seal_b64(const Key32& key, ByteView plaintext) {
  return encode_base64(aes_gcm_seal(key, plaintext, {}));
}

[[nodiscard]] std::expected<Bytes, CryptoError> open_b64(const Key32& key, std::string_view text) {
  auto blob = decode_base64(text);
  if (!blob) {
    return std::unexpected(CryptoError::base64(std::move(blob.error().description)));
  }
  return aes_gcm_open(key, *blob, {});
}

}  // namespace vandu
