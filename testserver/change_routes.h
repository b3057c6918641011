// The change feed: what changed in the account after a cursor, a page at a time.
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

//   GET /api/v1/changes?since=C (bearer) -> {"nodes", "purged", "cursor", "more"}: the complete
//       nodes (trashed ones too, with `deleted_at`) changed after C in seq order, at most a page
//       of them; the ids purged after C up to the cursor; the cursor is the seq of the page's
//       last node while `more` is true, else the account's counter. `since` must be a decimal
//       number (400 otherwise). The switches set the page size and can leave `purged` out.
void add_change_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
