// Sign-in endpoints: the key-derivation parameters, login and logout.
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

//   GET  /api/v1/auth/params?email=E  -> {"kdf", "salt", "iters"}
//   POST /api/v1/auth/login  {"email", "auth_key", "device", "code"?} -> {"token",
//        "wrapped_master"}; 401 "bad_credentials", 403 "account_suspended", 401
//        "totp_required", 401 "bad_totp", 400 "bad_request", checked in that order after the
//        body's shape
//   POST /api/v1/auth/logout (bearer) -> {}, revoking the token used
void add_auth_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
