// Creating an account as a web client does at registration: a fresh salt, the password
// stretched with the account's key-derivation function, the authentication key's verifier,
// and a fresh random master key sealed under the key-encryption key.
//
// The stretched key, the authentication key, the key-encryption key and the master key live
// only in wiping key types for the length of the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "testserver/accounts.h"

namespace vandu::testserver {

inline constexpr std::uint64_t kDefaultQuota = 10ull * 1024 * 1024 * 1024;  // 10 GiB

struct NewAccount {
  std::string email;
  std::string password;
  std::string kdf;          // "argon2id-v1" or "pbkdf2-sha256"
  std::uint32_t iters = 0;  // PBKDF2 iterations; ignored for Argon2id
  std::optional<std::string> totp_code;
  std::optional<std::uint64_t> quota;

  NewAccount() = default;
  NewAccount(const NewAccount&) = delete;
  NewAccount& operator=(const NewAccount&) = delete;
  NewAccount(NewAccount&&) = default;
  NewAccount& operator=(NewAccount&&) = default;
  // Wipes the password and the code.
  ~NewAccount();
};

// The e-mail address is trimmed and lower-cased, as the client sends it. The error text says
// what is wrong with the request; it never repeats the password or the code.
[[nodiscard]] std::expected<Account, std::string> register_account(const NewAccount& request);

}  // namespace vandu::testserver
