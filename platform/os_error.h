// The platform layer's error value: an operating-system error code, optionally with a refusal
// text of our own (a folder that is not private, say).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vandu::platform {

struct OsError {
  int code = 0;         // errno; 0 when `message` is a refusal of our own
  std::string message;  // when set, the text to show instead of the system's

  static OsError from_errno(int code) { return {code, {}}; }
  static OsError last();  // from the current errno
  static OsError refusal(int code, std::string message) { return {code, std::move(message)}; }

  // "{the system's message for the code} (os error {code})", or `message` when it is set.
  std::string text() const;

  // The same error told with what was being done: "{context}: {text}". The code stays, so that
  // whatever is decided by it (a problem's wording, whether to try again) is unchanged.
  OsError with_context(std::string_view context) const;
};

}  // namespace vandu::platform
