// Sign-in: from server address, e-mail, password, device name and an optional two-step code to
// a signed-in session. The password never leaves the computer: the server hands out the
// key-derivation parameters, and the client derives from password and salt both the proof it
// sends (the authentication key) and the key that opens the account's master key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/session/session.h"
#include "core/session/session_error.h"

namespace vandu {

inline constexpr std::string_view kClientVersion = "0.1.1";

// The reply of GET /api/v1/auth/params.
struct AuthParams {
  std::string kdf;
  std::string salt;  // Base64
  std::uint32_t iters = 0;
};

// The reply of POST /api/v1/auth/login.
struct LoginResult {
  std::string token;
  std::string wrapped_master;  // Base64 sealed blob of the master key
};

[[nodiscard]] std::expected<AuthParams, std::string> auth_params_from_value(const Json& value);
[[nodiscard]] std::expected<LoginResult, std::string> login_result_from_value(const Json& value);

// "Vandu Desktop 0.1.1 ({host})", with "unknown-host" when the host name is unknown.
std::string device_name(const std::optional<std::string>& host);

// The e-mail address as sign-in uses and keeps it: trimmed, then lower-cased with full Unicode
// rules.
std::string normalise_email(std::string_view email);

// Signs in. TotpRequired asks the caller to call again with a code; BadTotp means the server
// refused the code. Every intermediate key is wiped on every outcome.
[[nodiscard]] std::expected<SessionRef, SessionError> session_login(
    std::string_view server, std::string_view email, std::string_view password,
    std::string_view device, const std::optional<std::string>& code);

}  // namespace vandu
