// Password stretching (Argon2id, PBKDF2) and HKDF derivation of the purpose keys.
#include "core/crypto/kdf.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <memory>

#include "core/crypto/base64.h"
#include "core/crypto/unicode.h"
#include "platform/internal_error.h"
#include "platform/page_memory.h"

namespace vandu {
namespace {

constexpr std::uint32_t kArgon2Passes = 3;
constexpr std::uint32_t kArgon2MemoryKib = 65536;
constexpr std::uint32_t kArgon2Parallelism = 1;

struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// Fetched once; an EVP_KDF may be shared between threads.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const algorithm = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return algorithm;
}

// Wipes a text on every way out of the scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(text_); }

 private:
  std::string& text_;
};

// Argon2id's 64 MiB of working memory holds what the password stretches into. It is taken from
// the system in whole pages and, wiped, handed straight back when the stretch ends, so that a
// sign-in leaves neither the memory held by the process nor the secret in it.
int allocate_working_memory(std::uint8_t** memory, std::size_t bytes) {
  *memory = platform::map_pages(bytes);
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void free_working_memory(std::uint8_t* memory, std::size_t bytes) {
  wipe(std::span<std::uint8_t>(memory, bytes));
  platform::unmap_pages(memory, bytes);
}

}  // namespace

Key32 hkdf_sha256(const Key32& key, std::string_view info) {
  constexpr char kFault[] = "HKDF cannot fail here";
  EVP_KDF* algorithm = hkdf_algorithm();
  if (algorithm == nullptr) {
    throw platform::InternalError(kFault);
  }
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(algorithm));
  if (!context) {
    throw platform::InternalError(kFault);
  }
  // No salt parameter: HKDF then extracts with a salt of HashLen zero bytes.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                        Key32::kSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  Key32 derived;
  if (EVP_KDF_derive(context.get(), derived.data(), Key32::kSize, params) != 1) {
    throw platform::InternalError(kFault);
  }
  return derived;
}

Key32 pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations) {
  if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations == 0 ||
      iterations > INT_MAX) {
    throw platform::InternalError("PBKDF2 parameters cannot be out of range here");
  }
  Key32 derived;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        Key32::kSize, derived.data()) != 1) {
    throw platform::InternalError("PBKDF2 cannot fail here");
  }
  return derived;
}

[[nodiscard]] std::expected<Key32, CryptoError> argon2id(ByteView password, ByteView salt) {
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX) {
    return std::unexpected(CryptoError::argon2(argon2_error_message(
        password.size() > UINT32_MAX ? ARGON2_PWD_TOO_LONG : ARGON2_SALT_TOO_LONG)));
  }
  Key32 derived;
  argon2_context context{};
  context.out = derived.data();
  context.outlen = Key32::kSize;
  // Without ARGON2_FLAG_CLEAR_PASSWORD the library only reads the password and the salt.
  context.pwd = const_cast<std::uint8_t*>(password.data());
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = kArgon2Passes;
  context.m_cost = kArgon2MemoryKib;
  context.lanes = kArgon2Parallelism;
  context.threads = kArgon2Parallelism;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.allocate_cbk = &allocate_working_memory;
  context.free_cbk = &free_working_memory;
  const int result = argon2_ctx(&context, Argon2_id);
  if (result != ARGON2_OK) {
    return std::unexpected(CryptoError::argon2(argon2_error_message(result)));
  }
  return derived;
}

[[nodiscard]] std::expected<Key32, StretchError> stretch_password(std::string_view kdf,
                                                                  std::string_view salt_b64,
                                                                  std::uint32_t iterations,
                                                                  std::string_view password) {
  auto salt = decode_base64(salt_b64);
  if (!salt) {
    return std::unexpected(CryptoError::base64(std::move(salt.error().description)));
  }
  const bool use_argon2 = kdf == kKdfArgon2id;
  // PBKDF2 is defined for one iteration or more; the library takes the count as an int.
  const bool use_pbkdf2 = kdf == kKdfPbkdf2 && iterations >= 1 && iterations <= INT_MAX;
  if (!use_argon2 && !use_pbkdf2) {
    return std::unexpected(UnsupportedKdf{std::string(kdf)});
  }

  std::string normalised = nfkc(password);
  WipeOnExit wipe_normalised(normalised);
  if (use_argon2) {
    auto key = argon2id(as_bytes(normalised), *salt);
    if (!key) {
      return std::unexpected(std::move(key).error());
    }
    return *key;
  }
  return pbkdf2_sha256(as_bytes(normalised), *salt, iterations);
}

}  // namespace vandu
