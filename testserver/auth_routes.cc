/*
 * Serves the key-derivation parameters, login and logout. Login parses, wipes and hashes what the
 * client sent before it takes the state mutex, then finds the account, compares digests and issues
 * the token under that single lock, so the account cannot change between the checks and the token.
 * Logout needs the bearer check of its route, because it revokes the token key carried in the
 * call.
 */
#include "testserver/auth_routes.h"

#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/secret.h"
#include "platform/try.h"
#include "testserver/json_body.h"

namespace vandu::testserver {
namespace {

Outcome auth_params(ServerContext& context, const Call& call) {
  if (!call.request.has_param("email")) {
    return std::unexpected(bad_request("missing query parameter `email`"));
  }
  std::string email = call.request.get_param_value("email");
  AuthParams params;
  {
    // The parameters are returned by value, so the lock covers only the look-up and the JSON is
    // built after it is released.
    std::lock_guard lock(context.mu);
    params = context.accounts.params_for(email);
  }
  return json_reply({{"kdf", params.kdf}, {"salt", params.salt_b64}, {"iters", params.iters}});
}

// The authentication key of a login body: the Base64 of exactly 32 bytes.
[[nodiscard]] std::expected<Key32, Reply> read_auth_key(std::string& auth_key_b64) {
  auto decoded = decode_base64(auth_key_b64);
  // Taken by reference and wiped before the result is looked at, so the caller's string is cleared
  // whether or not the decoding worked.
  wipe(auth_key_b64);
  if (!decoded) {
    return std::unexpected(bad_request("`auth_key` is not valid Base64"));
  }
  SecretBytes bytes(std::move(*decoded));
  // Valid Base64 of another length ends here: 31 decoded bytes are a 400, not a shorter key.
  if (bytes.size() != Key32::kSize) {
    return std::unexpected(bad_request("`auth_key` must hold 32 bytes"));
  }
  return Key32(bytes.view());
}

Outcome login(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::string email, required_string(body, "email"));
  VANDU_TRY(std::string auth_key_b64, required_string(body, "auth_key"));
  VANDU_TRY(std::string device, required_string(body, "device"));
  VANDU_TRY(std::optional<std::string> code, optional_string(body, "code"));
  // The strings read above are copies, so the parsed body still holds its own key and code, which
  // have to be wiped separately.
  wipe_string_field(body, "auth_key");
  wipe_string_field(body, "code");
  auto auth_key = read_auth_key(auth_key_b64);
  if (!auth_key) {
    if (code) {
      wipe(*code);
    }
    return std::unexpected(std::move(auth_key).error());
  }
  // The account keeps only SHA-256 digests, so the presented key and code are hashed too and
  // digest is compared with digest.
  Sha256Digest presented = sha256(auth_key->view());
  std::optional<Sha256Digest> presented_code;
  if (code) {
    presented_code = sha256(as_bytes(*code));
    wipe(*code);
  }

  std::lock_guard lock(context.mu);
  const Account* account = context.accounts.find(email);
  // An unknown address and a wrong key get the same reply, so the answer does not tell which one
  // failed. The null test must stay first, since the comparison reads the account.
  if (account == nullptr || !constant_time_equal(presented, account->auth_verifier)) {
    return std::unexpected(error_reply(401, "bad_credentials", "wrong e-mail address or password"));
  }
  // Tested after the key, so only a client that presented the right key learns of the suspension.
  if (account->suspended) {
    return std::unexpected(
        error_reply(403, "account_suspended", "this account has been suspended"));
  }
  if (account->totp_verifier) {
    // A missing code has its own error name, apart from a wrong one. A code sent for an account
    // without a verifier is ignored.
    if (!presented_code) {
      return std::unexpected(
          error_reply(401, "totp_required", "this account needs a two-step code"));
    }
    if (!constant_time_equal(*presented_code, *account->totp_verifier)) {
      return std::unexpected(error_reply(401, "bad_totp", "that code was not accepted"));
    }
  }
  std::string token = context.tokens.issue(account->email, std::move(device));
  Reply reply = json_reply({{"token", token}, {"wrapped_master", account->wrapped_master}});
  wipe(token);
  return reply;
}

Outcome logout(ServerContext& context, const Call& call) {
  std::lock_guard lock(context.mu);
  context.tokens.revoke(call.token_key);
  return json_reply(Json::object());
}

}  // namespace

// The handlers capture the context by reference, so it must outlive the router.
void add_auth_routes(Router& router, ServerContext& context) {
  router.add("GET", "/api/v1/auth/params", Access::Public,
             [&context](const Call& call) { return auth_params(context, call); });
  router.add("POST", "/api/v1/auth/login", Access::Public,
             [&context](const Call& call) { return login(context, call); });
  router.add("POST", "/api/v1/auth/logout", Access::Bearer,
             [&context](const Call& call) { return logout(context, call); });
}

}  // namespace vandu::testserver
