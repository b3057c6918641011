// The remote epoch from the sequence request.
#include "cli/remote_epoch.h"

#include "core/session/account_sequence.h"

namespace vandu::cli {

std::optional<std::uint64_t> remote_epoch(const ApiSession& session) {
  auto sequence = fetch_account_sequence(session);
  if (!sequence || !sequence->seq) {
    return std::nullopt;
  }
  // A reply without the wipe counter tells nothing of a wipe: taking it as 0 would make a
  // state that knows a later wipe drop all it remembers.
  return sequence->wiped_at;
}

}  // namespace vandu::cli
