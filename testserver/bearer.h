// The bearer check that guards every signed-in endpoint.
#pragma once

#include <httplib.h>

#include <expected>
#include <string>

#include "testserver/context.h"
#include "testserver/reply.h"

namespace vandu::testserver {

struct Caller {
  std::string email;
  std::string token_key;
};

// The account behind the request's "Authorization: Bearer <token>" header. A missing,
// malformed, unknown or revoked token is 401 "unauthorized"; a suspended account is 403
// "account_suspended". Takes the state mutex for the look-up.
std::expected<Caller, Reply> authenticate(ServerContext& context, const httplib::Request& request);

}  // namespace vandu::testserver
