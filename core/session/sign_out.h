// Signing out: the server forgets the session's bearer token, so that a token left behind (a
// scheduled run's, say) cannot be used by anyone who finds it. The session itself is not
// changed; its token simply stops working.
#pragma once

#include <expected>

#include "core/api/api_error.h"
#include "core/session/session.h"

namespace vandu {

// POST /api/v1/auth/logout with an empty object, once, without retrying; any status below 400
// is a success, whatever the body.
[[nodiscard]] std::expected<void, ApiError> sign_out(const ApiSession& session);

}  // namespace vandu
