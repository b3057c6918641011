// Bearer tokens: 32 random bytes in hexadecimal, issued at login, revoked at logout. An
// account may hold several live tokens at once (one per signed-in device).
//
// The table keeps only the SHA-256 of each token, so that a dump of the server's memory (or of
// its state journal, to which every issue and revocation is reported) holds no usable token.
// Not thread-safe: the server guards it with its state mutex.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "testserver/state_observer.h"

namespace vandu::testserver {

struct TokenOwner {
  std::string email;
  std::string device;
};

class TokenTable {
 public:
  // Every change from now on is reported to `observer` (null: to nobody).
  void observe(StateObserver* observer) { observer_ = observer; }

  // A fresh token for the account; the caller hands it to the client and forgets it.
  std::string issue(std::string email, std::string device);

  // The key under which a presented token is kept.
  static std::string key_of(std::string_view token);

  // The owner of a live token, looked up by its key; null for an unknown or revoked one.
  const TokenOwner* find(std::string_view key) const;

  void revoke(std::string_view key);

  // At start-up: a live token as recorded, or its revocation. Nothing is reported.
  void restore(std::string key, TokenOwner owner);
  void restore_revocation(std::string_view key);

  // Every live token's owner, by key.
  const std::map<std::string, TokenOwner, std::less<>>& all() const { return owners_; }

 private:
  StateObserver* observer_ = nullptr;
  std::map<std::string, TokenOwner, std::less<>> owners_;
};

}  // namespace vandu::testserver
