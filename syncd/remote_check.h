// The runner's question to the server before a pass: has anything changed on the web side?
// The account's change counter comes from the sequence request; a server without it (404), or
// a reply without a counter, is asked for the account record instead. The answer also says
// whether the account is locked (over its storage limit) and gives its wipe counter when the
// server told it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/session/session.h"

namespace vandu {

struct RemoteCheck {
  bool known = false;  // a change counter was read
  std::uint64_t seq = 0;
  bool locked = false;
  // The wipe counter that the pass compares with its state file; none when the server did not
  // say (a fallback to the account record, or a sequence reply without `wiped_at`), so that an
  // unknown counter never looks like a wiped account.
  std::optional<std::uint64_t> epoch;
};

// Asks once, without retrying; every failure gives an unknown counter.
RemoteCheck check_remote(const ApiSession& session);

}  // namespace vandu
