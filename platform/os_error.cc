// Display text of an operating-system error.
#include "platform/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace vandu::platform {

namespace {

// strerror_r comes in two forms; these overloads accept whichever the C library declares.
// GNU: returns the message (which may or may not be `buf`).
[[maybe_unused]] const char* strerror_result(const char* message, const char* /*buf*/) {
  return message;
}
// XSI: returns 0 and fills `buf`.
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) {
  return rc == 0 ? buf : "Unknown error";
}

}  // namespace

OsError OsError::last() {
  return from_errno(errno);
}

std::string OsError::text() const {
  if (!message.empty()) {
    return message;
  }
  char buf[256] = {};
  const char* system_text = strerror_result(strerror_r(code, buf, sizeof buf), buf);
  return fmt::format("{} (os error {})", system_text, code);
}

OsError OsError::with_context(std::string_view context) const {
  return refusal(code, fmt::format("{}: {}", context, text()));
}

}  // namespace vandu::platform
