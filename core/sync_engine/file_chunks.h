// The contents of a file node as they come from the web: every chunk fetched in order (through
// its transfer address when there is one, else through the blob request, with retries), opened
// with the file key and handed over at once, so that one sealed and one opened chunk are held at
// a time whatever the file's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>

#include "core/api/node.h"
#include "core/bytes.h"
#include "core/crypto/secret.h"
#include "core/session/file_meta.h"
#include "core/session/session.h"
#include "core/session/session_error.h"

namespace vandu {

// Takes one opened chunk with its offset in the file; answers whether to go on.
using ChunkSink = std::function<std::expected<bool, SessionError>(std::uint64_t, ByteView)>;

// Hands every chunk of `node` (whose opened metadata is `meta`) to `each`. True when every
// chunk was handed over and the chunks add up to the size, false when `each` stopped; Cancelled
// when the stop flag is seen.
std::expected<bool, SessionError> for_each_chunk(const ApiSession& session, const Node& node,
                                                 const FileMeta& meta, const Key32& file_key,
                                                 const std::atomic<bool>* stop,
                                                 const ChunkSink& each);

}  // namespace vandu
