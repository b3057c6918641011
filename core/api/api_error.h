// The error value of every request to the server, and the rules that callers apply to it:
// which failures mean the session is lost, and which are worth retrying.
#pragma once

#include <cstdint>
#include <string>

namespace vandu {

struct ApiError {
  enum class Kind { Transport, Server, BadShape };

  Kind kind = Kind::Transport;
  // Transport: the HTTP client's description; BadShape: what is wrong with the reply.
  std::string text;
  // Server only: the reply's status, and the body's `error` and `message`.
  std::uint16_t status = 0;
  std::string code;
  std::string message;

  static ApiError transport(std::string text) {
    return {Kind::Transport, std::move(text), 0, {}, {}};
  }
  static ApiError server(std::uint16_t status, std::string code, std::string message) {
    return {Kind::Server, {}, status, std::move(code), std::move(message)};
  }
  static ApiError bad_shape(std::string text) {
    return {Kind::BadShape, std::move(text), 0, {}, {}};
  }

  bool is_server(std::uint16_t s) const { return kind == Kind::Server && status == s; }
};

// "network error: {}", "server error {status} {code}: {message}" or
// "unexpected response shape: {}".
std::string fmt_api_error(const ApiError& error);

// A 401, or a 403 whose code is exactly "account_suspended": the session is lost.
bool is_auth_failure(const ApiError& error);

// No reply at all, or a reply of 408, 429 or 500 and above.
bool is_transient(const ApiError& error);

// The exchange was ended by its stop flag (kStoppedText of http_agent.h): nobody waits for its
// reply any more, so it is never tried again.
bool is_stopped(const ApiError& error);

}  // namespace vandu
