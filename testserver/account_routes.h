// The signed-in account's own endpoints.
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

//   GET /api/v1/me  -> {"email", "plan": {"name": "Free"}, "quota", "used", "seq"}
//   GET /api/v1/seq -> {"seq", "locked", "wiped_at"}; 404 while the seq switch is on
void add_account_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
