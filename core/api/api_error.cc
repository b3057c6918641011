/*
 * Turns an ApiError into display text and sorts it by what a caller can do next. Each function
 * looks at the kind first, because the kind decides which other fields carry meaning.
 */
#include "core/api/api_error.h"

#include <fmt/format.h>

#include "core/api/http_agent.h"

namespace vandu {

std::string fmt_api_error(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Transport:
      return fmt::format("network error: {}", error.text);
    case ApiError::Kind::Server:
      return fmt::format("server error {} {}: {}", error.status, error.code, error.message);
    case ApiError::Kind::BadShape:
      return fmt::format("unexpected response shape: {}", error.text);
  }
  return {};
}

bool is_auth_failure(const ApiError& error) {
  if (error.kind != ApiError::Kind::Server) {
    return false;
  }
  return error.status == 401 || (error.status == 403 && error.code == "account_suspended");
}

bool is_transient(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Transport:
      return true;
    case ApiError::Kind::Server:
      return error.status == 408 || error.status == 429 || error.status >= 500;
    case ApiError::Kind::BadShape:
      return false;
  }
  return false;
}

// A stopped exchange also passes is_transient, because its kind is Transport. Only the exact text
// sets it apart, so an error whose text was reworded or prefixed would not match.
bool is_stopped(const ApiError& error) {
  return error.kind == ApiError::Kind::Transport && error.text == kStoppedText;
}

}  // namespace vandu
