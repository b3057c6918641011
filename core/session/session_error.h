// The error value of sign-in, uploads and metadata opening.
#pragma once

#include <optional>
#include <string>

#include "core/api/api_error.h"
#include "core/crypto/crypto_error.h"
#include "platform/os_error.h"

namespace vandu {

struct SessionError {
  enum class Kind { Api, Crypto, TotpRequired, BadTotp, UnsupportedKdf, Io, Cancelled };

  Kind kind = Kind::Cancelled;
  ApiError api;          // Api
  CryptoError crypto;    // Crypto
  std::string kdf;       // UnsupportedKdf
  platform::OsError io;  // Io

  static SessionError from_api(ApiError e) {
    SessionError s;
    s.kind = Kind::Api;
    s.api = std::move(e);
    return s;
  }
  static SessionError from_crypto(CryptoError e) {
    SessionError s;
    s.kind = Kind::Crypto;
    s.crypto = std::move(e);
    return s;
  }
  static SessionError from_io(platform::OsError e) {
    SessionError s;
    s.kind = Kind::Io;
    s.io = std::move(e);
    return s;
  }
  static SessionError unsupported_kdf(std::string kdf) {
    SessionError s;
    s.kind = Kind::UnsupportedKdf;
    s.kdf = std::move(kdf);
    return s;
  }
  static SessionError of(Kind kind) {
    SessionError s;
    s.kind = kind;
    return s;
  }
};

// The display text: the ApiError's or CryptoError's text, "a 2FA code is required", "that code
// was not accepted", "unsupported kdf: {}", "io error: {}" or "stopped before it finished".
std::string fmt_session_error(const SessionError& error);

// The display text of the error's cause, where it names one: for Io the operating-system
// error, for Crypto carrying a Base64 fault the decoder's description.
std::optional<std::string> session_error_cause(const SessionError& error);

}  // namespace vandu
