// A node as the test server keeps it: the record the API shows (core/api/node.h) plus what only
// the server knows: whether the upload has been completed, which node a staged upload is to
// replace, where its bytes lie on disk and which of them have arrived.
//
// The server never opens `meta` or `wrapped_key`; it checks only sizes and counts, which are
// visible to it: chunk i holds the sealed plaintext bytes [i * chunk_size, min(plaintext,
// (i + 1) * chunk_size)), so it is stored with kSealOverhead bytes more than that plaintext.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/api/node.h"
#include "core/json/json.h"

namespace vandu::testserver {

// Nonce and tag of a sealed blob.
inline constexpr std::uint64_t kSealOverhead = 28;
// The largest chunk the server takes (the client uses 8 MiB); bounds the body of a PUT.
inline constexpr std::uint64_t kMaxChunkSize = 64ull * 1024 * 1024;
// A sealed thumbnail holds 1 to 614400 bytes of picture.
inline constexpr std::uint64_t kMinThumbnailStored = 1 + kSealOverhead;
inline constexpr std::uint64_t kMaxThumbnailStored = 614400 + kSealOverhead;

inline constexpr std::string_view kFolderType = "folder";
inline constexpr std::string_view kFileType = "file";

enum class NodeState {
  Pending,   // a new file whose chunks are being uploaded; invisible until completed
  Staged,    // new contents for another node (`replaces`); never completed, only committed
  Complete,  // listed and in the change feed (trashed or not)
};

struct ServerNode {
  Node record;
  NodeState state = NodeState::Complete;
  std::optional<std::string> replaces;
  // The name under which the node's chunk files and thumbnail are stored (blob_files.h);
  // random, never reused, so that files of a removed node can be deleted after the state mutex
  // is released without touching anyone else's.
  std::string store;
  std::set<std::uint64_t> stored_chunks;
  std::optional<std::uint64_t> thumb_size;  // stored length of the sealed thumbnail
  std::uint64_t created = 0;                // creation order, for listings

  bool is_folder() const { return record.type == kFolderType; }
  bool is_file() const { return record.type == kFileType; }
  bool trashed() const { return record.deleted_at.has_value(); }
  // Listed, movable, replaceable: complete and not in the trash.
  bool visible() const { return state == NodeState::Complete && !trashed(); }
  bool all_chunks_stored() const { return stored_chunks.size() == record.chunk_count; }
};

// What of a node lies on disk, to be deleted once the node is gone.
struct StoredFiles {
  std::string store;
  std::set<std::uint64_t> chunks;
  bool thumbnail = false;
};

// Moves the store name and the stored chunks out of a node that is going away.
StoredFiles take_stored_files(ServerNode& node);

// The plaintext length of a file node: its stored size less the overhead of every chunk.
// None when the stored size is too small for the chunk count.
std::optional<std::uint64_t> plaintext_size(const Node& record);

// Whether chunk_count is exactly the number of chunk_size pieces the plaintext needs (none for
// an empty file, and chunk_size is then free).
bool chunk_layout_consistent(const Node& record);

// The stored length of chunk `index` (< chunk_count) of a node whose layout is consistent.
std::uint64_t chunk_stored_length(const Node& record, std::uint64_t index);

std::string_view state_name(NodeState state);

// The node as the test controls show it: the eleven keys of the record, then "state" and
// "replaces".
OrderedJson inspection_json(const ServerNode& node);

}  // namespace vandu::testserver
