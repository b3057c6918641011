/*
 * Turns a SessionError into display text and picks out the cause beneath it. Both functions read
 * just the payload field that belongs to the error's kind, since the factories leave the other
 * fields at their defaults.
 */
#include "core/session/session_error.h"

#include <fmt/format.h>

namespace vandu {

std::string fmt_session_error(const SessionError& error) {
  using Kind = SessionError::Kind;
  switch (error.kind) {
    case Kind::Api:
      return fmt_api_error(error.api);
    case Kind::Crypto:
      return error.crypto.text();
    case Kind::TotpRequired:
      return "a 2FA code is required";
    case Kind::BadTotp:
      return "that code was not accepted";
    case Kind::UnsupportedKdf:
      return fmt::format("unsupported kdf: {}", error.kdf);
    case Kind::Io:
      return fmt::format("io error: {}", error.io.text());
    case Kind::Cancelled:
      return "stopped before it finished";
  }
  // Reached when kind matches no case above; the text is then empty.
  return {};
}

std::optional<std::string> session_error_cause(const SessionError& error) {
  if (error.kind == SessionError::Kind::Io) {
    return error.io.text();
  }
  // Other crypto faults name no separate cause, so they fall through to none.
  if (error.kind == SessionError::Kind::Crypto && error.crypto.kind == CryptoError::Kind::Base64) {
    return error.crypto.detail;
  }
  return std::nullopt;
}

}  // namespace vandu
