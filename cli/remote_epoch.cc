// The remote epoch from the sequence request.
#include "cli/remote_epoch.h"

#include "core/session/account_sequence.h"

namespace vandu::cli {

std::optional<std::uint64_t> remote_epoch(const ApiSession& session) {
  auto sequence = fetch_account_sequence(session);
  if (!sequence || !sequence->seq) {
    return std::nullopt;
  }
  return sequence->wiped_at.value_or(0);
}

}  // namespace vandu::cli
