/*
 * Tries the cheaper-to-read sequence reply first and falls back to the account record, where
 * `locked` and `epoch` keep their defaults.
 */
#include "syncd/remote_check.h"

#include "core/session/account_sequence.h"
#include "core/session/remote_nodes.h"

namespace vandu {

RemoteCheck check_remote(const ApiSession& session) {
  RemoteCheck check;
  auto sequence = fetch_account_sequence(session);
  if (sequence && sequence->seq) {
    check.known = true;
    check.seq = *sequence->seq;
    check.locked = sequence->locked;
    check.epoch = sequence->wiped_at;
    return check;
  }
  // Only a 404 or a reply without a counter goes on to the second request; other failures end here
  // as unknown.
  if (!sequence && !sequence.error().is_server(404)) {
    return check;
  }
  auto account = fetch_account(session);
  if (!account) {
    return check;
  }
  // An account without an unsigned `seq` still counts as known, with the counter at 0.
  check.known = true;
  if (account->is_object()) {
    auto seq = account->find("seq");
    if (seq != account->end() && seq->is_number_unsigned()) {
      check.seq = seq->get<std::uint64_t>();
    }
  }
  return check;
}

}  // namespace vandu
