// The test controls under /_test/. They exist only on this server, need no token, are never
// faulted and never logged.
//
//   POST /_test/accounts {"email", "password", "kdf": "argon2id-v1" | "pbkdf2-sha256",
//        "iters", "totp_code"?, "quota"?} -> {}; 409 "account_exists" when the address is taken
//   POST /_test/accounts/{email}/suspend | unsuspend | lock | unlock | wipe -> {}; 404 for an
//        unknown account. Suspending refuses its tokens and its logins with 403 until
//        unsuspended; locking only raises `locked` in /seq; a wipe moves `wiped_at` on, steps
//        the change counter and empties the account.
//   POST /_test/seq404 {"on": bool} -> {}: /api/v1/seq answers 404 while on
//   POST /_test/faults {"method", "path", "status"?, "body"?, "delay_ms"?, "drop"?, "times"?}
//        -> {} (faults.h); POST /_test/faults/clear -> {}
//   GET  /_test/log -> the request log (request_log.h); POST /_test/log/clear -> {}
#pragma once

#include "testserver/context.h"
#include "testserver/registration.h"
#include "testserver/router.h"

namespace vandu::testserver {

struct AccountError {
  enum class Kind { Invalid, Exists };
  Kind kind = Kind::Invalid;
  std::string message;
};

// Registers an account (registration.h) and adds it to the book. The password is stretched
// outside the state mutex.
std::expected<void, AccountError> create_account(ServerContext& context, const NewAccount& request);

void add_control_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
