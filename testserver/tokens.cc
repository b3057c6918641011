/*
 * Issues random tokens and keeps only their hashes as keys to the owners. A caller with a
 * presented token passes it through key_of first, then uses that key for find or revoke. issue and
 * revoke report to the observer after the table has changed; the restore methods stay silent.
 */
#include "testserver/tokens.h"

#include "core/crypto/hash.h"
#include "core/crypto/random.h"

namespace vandu::testserver {
namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

std::string TokenTable::issue(std::string email, std::string device) {
  std::string token = to_hex(random_bytes(kTokenBytes));
  std::string key = key_of(token);
  TokenOwner& owner = owners_[key];
  owner = TokenOwner{std::move(email), std::move(device)};
  if (observer_ != nullptr) {
    observer_->token_issued(key, owner);
  }
  return token;
}

std::string TokenTable::key_of(std::string_view token) {
  return to_hex(sha256(as_bytes(token)));
}

const TokenOwner* TokenTable::find(std::string_view key) const {
  auto it = owners_.find(key);
  return it == owners_.end() ? nullptr : &it->second;
}

void TokenTable::revoke(std::string_view key) {
  auto it = owners_.find(key);
  if (it != owners_.end()) {
    owners_.erase(it);
    if (observer_ != nullptr) {
      // `key` is read after the erase, so it must not be a view of the erased entry's own key.
      observer_->token_revoked(key);
    }
  }
}

void TokenTable::restore(std::string key, TokenOwner owner) {
  owners_[std::move(key)] = std::move(owner);
}

void TokenTable::restore_revocation(std::string_view key) {
  auto it = owners_.find(key);
  if (it != owners_.end()) {
    owners_.erase(it);
  }
}

}  // namespace vandu::testserver
