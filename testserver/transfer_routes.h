// Moving chunk and thumbnail bytes: the requests for transfer addresses, the transfers
// themselves, and the direct chunk download.
#pragma once

#include "testserver/context.h"
#include "testserver/router.h"

namespace vandu::testserver {

//   POST /api/v1/nodes/{id}/upload-url (bearer), one of
//        {"index"}        -> {"url", "auth"}: chunk `index` of a pending or staged node
//        {"thumb": true}  -> {"url", "auth"}: the thumbnail of a complete file
//        {"from", "to"}   -> {"urls": [{"index", "url", "auth"}...], "expires_in"}: chunks from
//                            `from` to `to`, at most 32 (`to` is clipped)
//        a complete node answers 400 "not_pending" to the chunk forms
//   POST /api/v1/nodes/{id}/download-urls {"from", "to"} (bearer) -> the batch reply above,
//        for a complete (or trashed) file
//   PUT  <address> raw bytes -> {}: stores the chunk or thumbnail, replacing an earlier copy;
//        400 "bad_size" unless the length is the chunk's stored length (a thumbnail: 29 to
//        614428 bytes)
//   GET  <address> -> the stored bytes
//   GET  /api/v1/blobs/{id}/{i} (bearer) -> the stored bytes of chunk i; 404 when missing
// Addresses are /t/<secret> or /api/v1/transfer/<secret> (transfer_addresses.h); an unknown,
// expired or misused one is 403 "expired". While the batching switch is on, both batch forms
// answer "not_pending" with the switch's status.
void add_transfer_routes(Router& router, ServerContext& context);

}  // namespace vandu::testserver
