#include "core/sync_engine/file_chunks.h"

#include <string>

#include "core/api/retry.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/session/transfer_urls.h"
#include "core/upload/upload.h"
#include "platform/try.h"

namespace vandu {
namespace {

bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

SessionError cancelled() {
  return SessionError::of(SessionError::Kind::Cancelled);
}

SessionError does_not_add_up() {
  return SessionError::from_api(
      ApiError::bad_shape("the downloaded file does not add up to its size"));
}

// A sealed chunk as it arrived: the body of a transfer reply, or the bytes of the blob request.
struct SealedChunk {
  std::string body;
  Bytes blob;
  bool from_blob = false;

  ByteView bytes() const { return from_blob ? ByteView(blob) : as_bytes(body); }
};

// One attempt at fetching chunk `index`: through its transfer address when there is one, else
// through the blob request. A failed transfer drops the address (an expired one is reported as
// transient, so the retry asks for a fresh one).
std::expected<SealedChunk, ApiError> fetch_chunk(const ApiSession& session, TransferUrls& urls,
                                                 std::uint64_t index) {
  VANDU_TRY(const std::optional<UploadTarget> target, transfer_url(urls, index));
  SealedChunk chunk;
  if (!target) {
    VANDU_TRY(chunk.blob, get_blob(session, urls.node, index));
    chunk.from_blob = true;
    return chunk;
  }
  auto request = transfer_request(session, target->url, target->auth);
  if (!request) {
    return std::unexpected(discard_transfer_url(urls, index, target->auth, request.error()));
  }
  request->method = "GET";
  request->max_reply_bytes = kMaxSealedChunkBytes;
  auto reply = check_reply(session.client().agent->send(*request));
  if (!reply) {
    return std::unexpected(discard_transfer_url(urls, index, target->auth, reply.error()));
  }
  chunk.body = std::move(reply->body);
  return chunk;
}

}  // namespace

std::expected<bool, SessionError> for_each_chunk(const ApiSession& session, const Node& node,
                                                 const FileMeta& meta, const Key32& file_key,
                                                 const std::atomic<bool>* stop,
                                                 const ChunkSink& each) {
  const RetryControl control{session.client().clock, stop};
  TransferUrls urls = new_transfer_urls(session, node.id, TransferDirection::Download,
                                        node.chunk_count, *session.client().clock);
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < node.chunk_count; ++i) {
    if (stop_requested(stop)) {
      return std::unexpected(cancelled());
    }
    auto sealed = with_retries(control, [&] { return fetch_chunk(session, urls, i); });
    if (!sealed) {
      return std::unexpected(
          stop_requested(stop) ? cancelled() : SessionError::from_api(std::move(sealed.error())));
    }
    auto plain = aes_gcm_open(file_key, sealed->bytes(), chunk_aad(i, node.chunk_count));
    if (!plain) {
      return std::unexpected(SessionError::from_crypto(std::move(plain.error())));
    }
    sealed = SealedChunk{};
    if (plain->size() > meta.size - offset) {
      return std::unexpected(does_not_add_up());
    }
    VANDU_TRY(const bool go_on, each(offset, *plain));
    offset += plain->size();
    if (!go_on) {
      return false;
    }
  }
  if (offset != meta.size) {
    return std::unexpected(does_not_add_up());
  }
  return true;
}

}  // namespace vandu
