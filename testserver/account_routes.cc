/*
 * Registers two bearer-only GET handlers that report on the signed-in account. Each resolves the
 * caller under the state mutex and builds its JSON while still holding it. Neither changes any
 * state.
 */
#include "testserver/account_routes.h"

#include "testserver/bearer.h"

namespace vandu::testserver {
namespace {

Outcome me(ServerContext& context, const Call& call) {
  std::lock_guard lock(context.mu);
  // This is a reference into the account book, not a copy, so the lock must last until the reply
  // is built.
  const Account& account = caller_account(context, call);
  return json_reply({{"email", account.email},
                     {"plan", {{"name", "Free"}}},
                     {"quota", account.quota},
                     {"used", account.nodes.used()},
                     {"seq", account.nodes.seq()}});
}

Outcome seq(ServerContext& context, const Call& call) {
  // With the switch on, the call ends here, before the mutex is taken or the account looked up.
  if (context.switches.seq_not_found) {
    return std::unexpected(not_found());
  }
  std::lock_guard lock(context.mu);
  const Account& account = caller_account(context, call);
  return json_reply(
      {{"seq", account.nodes.seq()}, {"locked", account.locked}, {"wiped_at", account.wiped_at}});
}

}  // namespace

void add_account_routes(Router& router, ServerContext& context) {
  router.add("GET", "/api/v1/me", Access::Bearer,
             [&context](const Call& call) { return me(context, call); });
  router.add("GET", "/api/v1/seq", Access::Bearer,
             [&context](const Call& call) { return seq(context, call); });
}

}  // namespace vandu::testserver
