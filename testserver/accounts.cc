/*
 * Keeps the accounts in a map ordered by e-mail address and tells one observer about changes. New
 * accounts come in through add(), which attaches the observer and reports them, while restore()
 * puts recorded ones back silently. Callers that change an account's fields through find() report
 * it themselves with written().
 */
#include "testserver/accounts.h"

#include <algorithm>

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"

namespace vandu::testserver {
namespace {

constexpr std::size_t kDecoySaltSize = 16;

}  // namespace

std::vector<StoredFiles> mark_wiped(Account& account, std::uint64_t now_ms) {
  // The larger value wins, so the mark grows even if the clock stands still or steps back: with
  // wiped_at 1000, a wipe at 1000 gives 1001, and one at 900 after that gives 1002.
  account.wiped_at = std::max(now_ms, account.wiped_at + 1);
  return account.nodes.clear();
}

AccountBook::AccountBook(Bytes decoy_secret) : decoy_secret_(std::move(decoy_secret)) {}

void AccountBook::observe(StateObserver* observer) {
  observer_ = observer;
  // Accounts already in the book are attached here; add() does the same for later ones.
  for (auto& [email, account] : accounts_) {
    account.nodes.observe(observer, email);
  }
}

bool AccountBook::add(Account account) {
  // Copied first, because the account that holds the address is moved in the same call that needs
  // it as the key.
  std::string email = account.email;
  auto [it, added] = accounts_.try_emplace(std::move(email), std::move(account));
  if (added) {
    it->second.nodes.observe(observer_, it->first);
    written(it->second);
  }
  return added;
}

void AccountBook::written(const Account& account) {
  if (observer_ != nullptr) {
    observer_->account_written(account);
  }
}

void AccountBook::restore(Account fields) {
  auto it = accounts_.find(fields.email);
  if (it == accounts_.end()) {
    std::string email = fields.email;
    accounts_.emplace(std::move(email), std::move(fields));
    return;
  }
  // The recorded fields replace everything in the account, so its present nodes are moved across
  // first; otherwise the assignment would drop them.
  fields.nodes = std::move(it->second.nodes);
  it->second = std::move(fields);
}

Account* AccountBook::find(std::string_view email) {
  auto it = accounts_.find(email);
  return it == accounts_.end() ? nullptr : &it->second;
}

const Account* AccountBook::find(std::string_view email) const {
  auto it = accounts_.find(email);
  return it == accounts_.end() ? nullptr : &it->second;
}

const ServerNode* AccountBook::find_node(std::string_view id) const {
  // Nodes are indexed only within their own account, so this asks one account after another until
  // one has the id.
  for (const auto& [email, account] : accounts_) {
    if (const ServerNode* node = account.nodes.find(id)) {
      return node;
    }
  }
  return nullptr;
}

AuthParams AccountBook::params_for(std::string_view email) const {
  if (const Account* account = find(email)) {
    return {account->kdf, account->salt_b64, account->iters};
  }
  // The salt is the first 16 bytes of SHA-256 over the secret followed by the address as given.
  // The same address therefore gets the same answer until the secret changes.
  Bytes input = decoy_secret_;
  ByteView address = as_bytes(email);
  input.insert(input.end(), address.begin(), address.end());
  Sha256Digest digest = sha256(input);
  return {std::string(kKdfArgon2id), encode_base64(ByteView(digest.data(), kDecoySaltSize)), 0};
}

}  // namespace vandu::testserver
