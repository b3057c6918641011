// The sequence request and the lenient reading of its reply.
#include "core/session/account_sequence.h"

#include "core/session/remote_nodes.h"
#include "platform/try.h"

namespace vandu {
namespace {

// A member that is absent, negative, fractional or a string gives none instead of an error, so one
// odd member does not spoil the rest of the reply.
std::optional<std::uint64_t> unsigned_member(const Json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_unsigned()) {
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

}  // namespace

[[nodiscard]] std::expected<AccountSequence, ApiError> fetch_account_sequence(
    const ApiSession& session) {
  ApiCall call;
  call.path = "/api/v1/seq";
  VANDU_TRY(const Json reply, call_json(session, call));
  AccountSequence sequence;
  // A reply that is valid JSON but no object still counts as success: no counters, not locked.
  // Only a failed call gives an error.
  if (!reply.is_object()) {
    return sequence;
  }
  sequence.seq = unsigned_member(reply, "seq");
  auto locked = reply.find("locked");
  sequence.locked = locked != reply.end() && locked->is_boolean() && locked->get<bool>();
  sequence.wiped_at = unsigned_member(reply, "wiped_at");
  return sequence;
}

}  // namespace vandu
