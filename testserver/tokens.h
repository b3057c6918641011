// Bearer tokens: 32 random bytes in hexadecimal, issued at login, revoked at logout. An
// account may hold several live tokens at once (one per signed-in device).
//
// The table keeps only the SHA-256 of each token, so that a dump of the server's memory holds
// no usable token. Not thread-safe: the server guards it with its state mutex.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vandu::testserver {

struct TokenOwner {
  std::string email;
  std::string device;
};

class TokenTable {
 public:
  // A fresh token for the account; the caller hands it to the client and forgets it.
  std::string issue(std::string email, std::string device);

  // The key under which a presented token is kept.
  static std::string key_of(std::string_view token);

  // The owner of a live token, looked up by its key; null for an unknown or revoked one.
  const TokenOwner* find(std::string_view key) const;

  void revoke(std::string_view key);

 private:
  std::map<std::string, TokenOwner, std::less<>> owners_;
};

}  // namespace vandu::testserver
