/*
 * Performs a login with plain HTTP calls and no state of its own. sign_in runs the chain: it
 * fetches the account's parameters, derives two keys from the password, posts the authentication
 * key and returns the token, which bearer() turns into a header. Failures in derivation or login
 * are added to the running test and give an empty result instead of ending it.
 */
#include "tests/testserver/manual_client.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"

namespace vandu::testing {

ClientKeys derive_keys(const Json& params, std::string_view password) {
  auto stretched =
      stretch_password(params.at("kdf").get<std::string>(), params.at("salt").get<std::string>(),
                       params.at("iters").get<std::uint32_t>(), password);
  if (!stretched) {
    ADD_FAILURE() << "stretching failed";
    return {};
  }
  // Both keys come from one stretched secret under different HKDF labels, so auth, which is sent,
  // does not reveal kek, which is not.
  return {hkdf_sha256(*stretched, kAuthLabel), hkdf_sha256(*stretched, kKekLabel)};
}

Json json_of(const httplib::Result& result) {
  if (!result) {
    return nullptr;
  }
  // Invalid text yields a discarded value instead of an exception.
  Json value = Json::parse(result->body, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? Json(nullptr) : value;
}

httplib::Result get_params(httplib::Client& client, std::string_view email) {
  const httplib::Params query = {{"email", std::string(email)}};
  return client.Get("/api/v1/auth/params", query, httplib::Headers());
}

httplib::Result post_login(httplib::Client& client, std::string_view email, const Key32& auth,
                           std::optional<std::string> code) {
  Json body = {{"email", email}, {"auth_key", encode_base64(auth.view())}, {"device", "test"}};
  // Without a code the field is left out, not sent as null.
  if (code) {
    body["code"] = *code;
  }
  return client.Post("/api/v1/auth/login", body.dump(), "application/json");
}

std::string sign_in(httplib::Client& client, std::string_view email, std::string_view password,
                    std::optional<std::string> code) {
  Json params = json_of(get_params(client, email));
  if (!params.is_object()) {
    ADD_FAILURE() << "no parameters for " << email;
    return {};
  }
  ClientKeys keys = derive_keys(params, password);
  auto reply = post_login(client, email, keys.auth, std::move(code));
  if (!reply || reply->status != 200) {
    ADD_FAILURE() << "login failed: " << (reply ? reply->body : httplib::to_string(reply.error()));
    return {};
  }
  return json_of(reply).at("token").get<std::string>();
}

httplib::Headers bearer(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)}};
}

}  // namespace vandu::testing
