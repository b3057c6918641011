// The contents of a file node as they come from the web. A few workers (the client's
// `chunks_in_flight`, never more than the file has chunks) each take the next chunk in order with
// its address, fetch it (through its transfer address when there is one, else through the blob
// request, each chunk with its own retry schedule) and open it with the file key where it lies;
// the caller's thread takes the opened chunks in order, checks that they do not run past the
// file's size and hands each one over, so that writing one chunk goes on beside fetching and
// opening the next ones. The first chunk that fails halts the rest: their retry waits end at
// once and no new chunk is taken.
//
// Memory: one sealed chunk's buffer per worker, reused for every chunk that worker fetches, whose
// reply is read into it and opened in place; a file of one chunk is fetched on the caller's
// thread.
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

// Takes one opened chunk with its offset in the file; answers whether to go on. Always called on
// the thread that called for_each_chunk, one chunk after the other.
using ChunkSink = std::function<std::expected<bool, SessionError>(std::uint64_t, ByteView)>;

// Hands every chunk of `node` (whose opened metadata is `meta`) to `each`, in order. True when
// every chunk was handed over and the chunks add up to the size, false when `each` stopped;
// Cancelled when the stop flag is seen. An exception thrown on a worker (an internal error) is
// thrown again here once every worker has ended.
[[nodiscard]] std::expected<bool, SessionError> for_each_chunk(
    const ApiSession& session, const Node& node, const FileMeta& meta, const Key32& file_key,
    const std::atomic<bool>* stop, const ChunkSink& each);

}  // namespace vandu
