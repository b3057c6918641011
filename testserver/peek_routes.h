// Test controls that show what the server holds, so that tests can check an upload or a
// change without going through the API they are testing. No token, never faulted or logged.
//
//   GET /_test/nodes?email=E  -> {"nodes": [...]}: every node of the account in creation order,
//       pending and staged ones too, each with the eleven keys of the record and then "state"
//       ("pending", "staged" or "complete") and "replaces" (an id or null); 404 for an unknown
//       account
//   GET /_test/chunks/{id}/{i} -> the stored bytes of chunk i of any node; 404 when missing
//   GET /_test/thumbs/{id}     -> the stored thumbnail of any node; 404 when missing
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

void add_peek_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
