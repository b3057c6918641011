// The chunks of one upload sent to their transfer addresses, several at once.
//
// A few workers (the client's `chunks_in_flight`) each take the next chunk in order, with its
// address, read it from the file into one buffer, seal it where it lies and PUT it, each chunk
// with its own retry schedule; so the next chunks are read and sealed while earlier ones are on
// the wire. The first chunk that fails halts the rest: their retry waits end at once and no new
// chunk is taken. Progress is reported from the caller's thread, as the bytes of the chunks
// stored without a gap from the first, so that a transfer counts as one worker of the pass.
//
// Memory: one sealed chunk's buffer per worker, reused for every chunk that worker sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "core/api/api_error.h"
#include "core/crypto/secret.h"
#include "core/session/session.h"
#include "platform/os_error.h"
#include "platform/sync_root.h"

namespace vandu {

// What is sent: chunks `first_chunk` to `chunk_count` - 1 of the file's `size` bytes, sealed
// with the file key, to the node's addresses.
struct ChunkUpload {
  const std::string& node;
  const Key32& file_key;
  std::uint64_t size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t first_chunk = 0;
  const platform::RootFile& file;
};

struct ChunkFailure {
  enum class Kind {
    Stopped,     // the stop flag was set before a chunk was taken
    Unreadable,  // a chunk could not be read whole: `io` says why
    Refused,     // a chunk's PUT (or its address) failed for good: `api` is its last failure
  };
  Kind kind = Kind::Refused;
  std::uint64_t next_chunk = 0;  // the first chunk not stored
  ApiError api;
  platform::OsError io;
};

// Sends the chunks. An exception thrown on a worker (an internal error) is thrown again here,
// on the caller's thread, once every worker has ended.
[[nodiscard]] std::expected<void, ChunkFailure> send_chunks(const ApiSession& session,
                                                            const ChunkUpload& upload,
                                                            const std::atomic<bool>* stop);

}  // namespace vandu
