// The accounts of the test server: what a real server keeps about each user, and nothing
// more. Passwords and keys are never kept; an account holds only the verifier of its
// authentication key and its master key sealed under the key-encryption key, both made at
// registration (registration.h).
//
// Every account written is reported to the state observer (state_observer.h), and so are the
// changes of its nodes. Not thread-safe: the server guards the book with its state mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/crypto/hash.h"
#include "testserver/node_store.h"
#include "testserver/state_observer.h"

namespace vandu::testserver {

struct Account {
  std::string email;  // trimmed and lower-cased at creation
  std::string kdf;    // "argon2id-v1" or "pbkdf2-sha256"
  std::string salt_b64;
  std::uint32_t iters = 0;  // PBKDF2 iterations; 0 for Argon2id
  // SHA-256 of the 32-byte authentication key.
  Sha256Digest auth_verifier{};
  std::string wrapped_master;
  // SHA-256 of the two-step code, for accounts that require one.
  std::optional<Sha256Digest> totp_verifier;
  std::uint64_t quota = 0;
  // The account's files and folders with its change counter (`nodes.seq()`), which /seq, /me,
  // node seq numbers and the change-feed cursor all read, and its `used` bytes.
  NodeStore nodes;
  bool suspended = false;
  // Over its storage limit: reported by /seq; the client pauses syncing.
  bool locked = false;
  // 0 until the first wipe; then the wall time of the latest wipe in milliseconds, strictly
  // growing from one wipe to the next.
  std::uint64_t wiped_at = 0;
};

// Records a wipe at wall time `now_ms`: the wipe counter moves on (strictly, even within one
// millisecond), the change counter steps and nothing is stored any more. Returns the stored
// files of the removed nodes, for the caller to delete once the state mutex is released.
std::vector<StoredFiles> mark_wiped(Account& account, std::uint64_t now_ms);

// Key-derivation parameters as the parameters request answers them.
struct AuthParams {
  std::string kdf;
  std::string salt_b64;
  std::uint32_t iters = 0;
};

class AccountBook {
 public:
  // `decoy_secret` seeds the parameters invented for unknown e-mail addresses; a fresh random
  // value per server keeps them unpredictable yet stable while the server runs.
  explicit AccountBook(Bytes decoy_secret);

  // Every change from now on is reported to `observer` (null: to nobody).
  void observe(StateObserver* observer);

  // False (and nothing changes) when an account with that e-mail address exists.
  bool add(Account account);
  // Reports the fields of an account that the caller has changed.
  void written(const Account& account);

  // At start-up: the account's fields as recorded, for a new account or one already there
  // (whose nodes stay). Nothing is reported.
  void restore(Account fields);

  // Looks the address up exactly as given; accounts are stored lower-cased.
  Account* find(std::string_view email);
  const Account* find(std::string_view email) const;

  // The node with that id in whichever account holds it (ids are unique across accounts).
  const ServerNode* find_node(std::string_view id) const;

  // The account's parameters; for an unknown address plausible fixed ones (Argon2id with a
  // salt derived from the address), so that asking does not tell which addresses exist.
  AuthParams params_for(std::string_view email) const;

  // What a restarted server must keep for unknown addresses to get the same parameters.
  const Bytes& decoy_secret() const { return decoy_secret_; }
  void restore_decoy_secret(Bytes secret) { decoy_secret_ = std::move(secret); }

  // Every account, by e-mail address.
  const std::map<std::string, Account, std::less<>>& all() const { return accounts_; }

 private:
  StateObserver* observer_ = nullptr;
  Bytes decoy_secret_;
  std::map<std::string, Account, std::less<>> accounts_;
};

}  // namespace vandu::testserver
