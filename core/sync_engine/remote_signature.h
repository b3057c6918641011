// Telling whether a remote item changed since the last sync. The last-synced entry keeps a
// signature of the node's metadata and size; a node whose signature differs has changed.
//
// The signature is taken over the opened metadata written again in one canonical form (compact
// JSON, keys in ascending byte order, the capture time `taken` left out), so that sealing the
// same metadata anew under a fresh nonce, or adding a photo's capture time, is no change,
// while a new name, MIME type, size or modification time is. Stored signatures must stay
// comparable across versions, so that form never changes.
//
// Signature forms in `BaseEntry::remote_sig`:
//   "v2:" and 16 lower-case hex digits   the current form, the only one written;
//   16 lower-case hex digits            an older form over the sealed text, only compared;
//   empty                               none: the node's `seq` decides.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/api/node.h"
#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/remote_entry.h"
#include "core/sync_engine/stored_node.h"

namespace vandu {

// "v2:" and the first 8 bytes, as hex, of the SHA-256 of the canonical metadata followed by the
// node's size (unsigned 64-bit little-endian). Metadata that cannot be opened, is not JSON or
// is not an object is hashed as the sealed text the server sent. Never fails.
// Signatures of sealed bytes opened before are not computed again (meta_memo.h).
std::string meta_signature(const ApiSession& session, const Node& node);
std::string meta_signature(const ApiSession& session, const StoredNode& node);

// The node's name as node_meta opens it (and failing as it does); a name of sealed bytes opened
// before is not opened again (meta_memo.h). With `signature`, the node's signature (as
// meta_signature gives it, the digest's bytes) comes with it.
[[nodiscard]] std::expected<std::string, SessionError> remote_name(
    const ApiSession& session, const StoredNode& node, RemoteEntry::Signature* signature = nullptr);

// Whether the remote side changed since `base` was recorded: with no base, exactly when there
// is a remote entry; with no remote entry, never (a removal is not a change of the item).
bool remote_changed(const ApiSession& session, const BaseEntry* base, const RemoteEntry* remote);

// The entry that records an item whose two sides agree: the remote node's id, folder flag, seq
// and signature, with the local item's modification time and size.
BaseEntry base_entry_for(const ApiSession& session, const RemoteEntry& remote,
                         std::int64_t local_mtime_ms, std::uint64_t local_size);

// base_entry_for when `base` is the entry last recorded and `remote_changed` found no change:
// a signature of the current form is then the remote node's own and is kept, not computed again.
BaseEntry refreshed_base_entry(const ApiSession& session, const BaseEntry* base,
                               bool remote_changed, const RemoteEntry& remote,
                               std::int64_t local_mtime_ms, std::uint64_t local_size);

// Whether refreshed_base_entry would give `base` itself, as it does for every item of a pass
// that finds nothing changed.
bool refresh_keeps_entry(const BaseEntry& base, bool remote_changed, const RemoteEntry& remote,
                         std::int64_t local_mtime_ms, std::uint64_t local_size);

}  // namespace vandu
