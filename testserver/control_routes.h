// The test controls under /_test/. They exist only on this server, need no token, are never
// faulted and never logged.
//
//   POST /_test/accounts {"email", "password", "kdf": "argon2id-v1" | "pbkdf2-sha256",
//        "iters", "totp_code"?, "quota"?} -> {}; 409 "account_exists" when the address is taken
//   POST /_test/accounts/{email}/suspend | unsuspend | lock | unlock | wipe -> {}; 404 for an
//        unknown account. Suspending refuses its tokens and its logins with 403 until
//        unsuspended; locking only raises `locked` in /seq; a wipe moves `wiped_at` on, steps
//        the change counter and empties the account (nodes, purge records, stored files).
//   POST /_test/seq404 {"on": bool} -> {}: /api/v1/seq answers 404 while on
//   POST /_test/faults {"method", "path", "status"?, "body"?, "delay_ms"?, "drop"?, "times"?}
//        -> {} (faults.h); POST /_test/faults/clear -> {}
//   GET  /_test/log -> the request log (request_log.h); POST /_test/log/clear -> {}
//   POST /_test/address-form {"form": "relative-signed" | "relative-bearer" | "absolute-signed"
//        | "absolute-bearer" | "foreign-absolute"} -> {}: the form of addresses issued from now
//        on (transfer_addresses.h); "relative-signed" at start
//   POST /_test/address-lifetime {"seconds": 0..86400} -> {}: the lifetime (and `expires_in`)
//        of addresses issued from now on; 600 at start
//   POST /_test/addresses/expire {} -> {}: every address issued so far answers 403 "expired"
//   POST /_test/batching-off {"on": bool, "status"?: 400 | 404 | 405} -> {}: while on, the batch
//        forms of upload-url and download-urls answer "not_pending" with that status (404 when
//        not given); single addresses keep working
//   POST /_test/feed-page-size {"nodes": n >= 1} -> {}: nodes per change-feed page; 1000 at start
//   POST /_test/feed-without-purged {"on": bool} -> {}: the change feed leaves `purged` out
//   The inspection controls are in peek_routes.h.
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
[[nodiscard]] std::expected<void, AccountError> create_account(ServerContext& context,
                                                               const NewAccount& request);

void add_control_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
