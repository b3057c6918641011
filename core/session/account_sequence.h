// The account's change sequence (GET /api/v1/seq), the cheap question asked before a pass: the
// change counter, whether the account is locked, and its wipe counter, which tells a pass that
// everything it knew of the web side is gone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/api/api_error.h"
#include "core/session/session.h"

namespace vandu {

struct AccountSequence {
  std::optional<std::uint64_t> seq;       // none unless the reply holds an unsigned `seq`
  bool locked = false;                    // only a JSON true counts
  std::optional<std::uint64_t> wiped_at;  // none unless the reply holds an unsigned `wiped_at`
};

// Asks once, without retrying. A server without the request answers 404 (ApiError Server).
[[nodiscard]] std::expected<AccountSequence, ApiError> fetch_account_sequence(
    const ApiSession& session);

}  // namespace vandu
