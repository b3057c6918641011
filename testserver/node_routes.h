// The node endpoints: listing, folders, file uploads (creation and completion), thumbnails,
// replace, rename and move, trash and purge. All need a bearer token; a node of another
// account is answered as an unknown one (404 "not_found").
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

//   GET   /api/v1/nodes?parent=<id>|root -> {"nodes": [...]}
//   POST  /api/v1/nodes/folder {"parent_id", "meta"} -> {"node"}
//   POST  /api/v1/nodes/file {"parent_id", "meta", "wrapped_key", "chunk_size", "chunk_count",
//         "size", "has_thumb", "replaces"?} -> {"id"}; 400 for an inconsistent chunk layout,
//         403 "quota_exceeded"
//   POST  /api/v1/nodes/{id}/complete {} -> {"node"}; 409 "missing_chunks", 409 "staged"
//   POST  /api/v1/nodes/{id}/thumb {"size"} -> {}
//   POST  /api/v1/nodes/{id}/replace {"base_seq", "from"} -> {"node"}; 409 "conflict" when
//         stale, 409 "not_staged" or "missing_chunks" for an unfit `from`
//   PATCH /api/v1/nodes/{id} {"meta"?, "parent_id"?} -> {"node"}; 409 "cycle"
//   POST  /api/v1/nodes/trash {"ids"} -> {}; 404 for an unknown id
//   POST  /api/v1/nodes/purge {"ids"} -> {}; unknown ids are skipped
void add_node_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
