// Talking to the test server by hand, the way the real client does: key derivation from the
// parameters reply, the login body, bearer headers. The server's tests use it so that they
// check the server against the key hierarchy itself rather than against the client's code.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/json/json.h"

namespace vandu::testing {

struct ClientKeys {
  Key32 auth;
  Key32 kek;
};

// Stretches the password with the parameters of GET /api/v1/auth/params.
ClientKeys derive_keys(const Json& params, std::string_view password);

// The reply body as JSON; null when there is no reply or it is not JSON.
Json json_of(const httplib::Result& result);

// GET /api/v1/auth/params?email=...
httplib::Result get_params(httplib::Client& client, std::string_view email);

// POST /api/v1/auth/login with the given authentication key.
httplib::Result post_login(httplib::Client& client, std::string_view email, const Key32& auth,
                           std::optional<std::string> code = std::nullopt);

// Parameters, key derivation and login; the token, or empty (with a test failure).
std::string sign_in(httplib::Client& client, std::string_view email, std::string_view password,
                    std::optional<std::string> code = std::nullopt);

httplib::Headers bearer(std::string_view token);

}  // namespace vandu::testing
