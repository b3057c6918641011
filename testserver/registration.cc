/*
 * Builds an Account value from a request, refusing an empty address or an unusable key-derivation
 * choice before the costly password stretch. It neither stores the account nor looks for a
 * duplicate address.
 */
#include "testserver/registration.h"

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/crypto/secret.h"
#include "core/crypto/unicode.h"

namespace vandu::testserver {
namespace {

constexpr std::size_t kSaltSize = 16;

}  // namespace

NewAccount::~NewAccount() {
  wipe(password);
  if (totp_code) {
    wipe(*totp_code);
  }
}

[[nodiscard]] std::expected<Account, std::string> register_account(const NewAccount& request) {
  Account account;
  account.email = lower_case(trim_white_space(request.email));
  if (account.email.empty()) {
    return std::unexpected("the e-mail address is empty");
  }
  if (request.kdf == kKdfPbkdf2) {
    if (request.iters == 0) {
      return std::unexpected("pbkdf2-sha256 needs at least one iteration");
    }
    // Set only for PBKDF2: an Argon2id request with iters 5 leaves the account's own default in
    // place.
    account.iters = request.iters;
  } else if (request.kdf != kKdfArgon2id) {
    return std::unexpected("kdf must be \"argon2id-v1\" or \"pbkdf2-sha256\"");
  }
  account.kdf = request.kdf;
  account.salt_b64 = encode_base64(random_bytes(kSaltSize));

  auto stretched = stretch_password(account.kdf, account.salt_b64, account.iters, request.password);
  if (!stretched) {
    return std::unexpected("the password could not be stretched");
  }
  // Separate labels give two unrelated keys from one stretched password, so the verifier kept
  // below does not help to unwrap the master key.
  Key32 auth_key = hkdf_sha256(*stretched, kAuthLabel);
  Key32 kek = hkdf_sha256(*stretched, kKekLabel);
  Key32 master;
  random_fill(master.mutable_view());

  account.auth_verifier = sha256(auth_key.view());
  account.wrapped_master = seal_b64(kek, master.view());
  if (request.totp_code) {
    account.totp_verifier = sha256(as_bytes(*request.totp_code));
  }
  // Only an absent quota takes the default; an explicit 0 stays 0.
  account.quota = request.quota.value_or(kDefaultQuota);
  return account;
}

}  // namespace vandu::testserver
