// The bearer check that guards every signed-in endpoint.
#pragma once

#include <httplib.h>

#include <expected>
#include <string>

#include "testserver/context.h"
#include "testserver/reply.h"
#include "testserver/router.h"

namespace vandu::testserver {

struct Caller {
  std::string email;
  std::string token_key;
};

// The account behind the request's "Authorization: Bearer <token>" header. A missing,
// malformed, unknown or revoked token is 401 "unauthorized"; a suspended account is 403
// "account_suspended". Takes the state mutex for the look-up.
[[nodiscard]] std::expected<Caller, Reply> authenticate(ServerContext& context,
                                                        const httplib::Request& request);

// The account of a signed-in call. The caller holds the state mutex. The account was there
// when the token was checked and accounts are never removed, so a miss is an internal error.
Account& caller_account(ServerContext& context, const Call& call);

}  // namespace vandu::testserver
