/*
 * Turns one opened local file into a completed file node. upload_file_chunks measures the file,
 * seals its metadata, takes over a remembered node or creates a new one, and hands the chunks to
 * send_chunks; the UploadState it returns carries the node, the keys and the chunk count to the
 * completion step. upload_file_cancellable then completes the node with retries, drops its resume
 * entry and makes the thumbnail, in that order. A failure returned once the node exists has one of
 * two outcomes: the node is purged, or it is saved in the table of pending uploads with the chunk
 * to continue at.
 */
#include "core/upload/upload.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/api/retry.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/crypto/unicode.h"
#include "core/exif/capture_time.h"
#include "core/session/remote_nodes.h"
#include "core/session/transfer_urls.h"
#include "core/upload/chunk_sender.h"
#include "core/upload/mime.h"
#include "core/upload/thumbnail.h"
#include "platform/try.h"

namespace vandu {
namespace {

// A null flag stands for an upload that cannot be cancelled, as in upload_file.
bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

// `what` is a format text with two places, the path first and then the cause. It reaches fmt as a
// run-time value, so the compiler does not check it, and a place without an argument throws while
// the error is being built. The error code is carried over and the text replaced.
SessionError io_error(const std::filesystem::path& path, std::string_view what,
                      const platform::OsError& error) {
  return SessionError::from_io(platform::OsError::refusal(
      error.code, fmt::format(fmt::runtime(what), path.string(), error.text())));
}

// A name given by the caller is used as it stands. A path without a usable last part, such as
// "photos/", whose filename() is empty, gives "file". Other local names may hold bytes that are
// not UTF-8, so they are converted before they go into the JSON metadata.
std::string upload_name(const std::filesystem::path& path, const std::optional<std::string>& name) {
  if (name) {
    return *name;
  }
  const std::string file_name = path.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return "file";
  }
  return to_valid_utf8(file_name);
}

// The capture time from the first bytes of the opened file; none when they cannot be read.
std::optional<std::int64_t> capture_time_of(const platform::RootFile& file, std::uint64_t size) {
  Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCaptureTimeScanBytes)));
  auto read = file.read_at(0, head);
  if (!read) {
    return std::nullopt;
  }
  // A read may return fewer bytes than asked for; without the cut, the scan would also see the
  // zero bytes the buffer was filled with.
  head.resize(*read);
  return exif_capture_time_ms(head);
}

OrderedJson metadata_for(const platform::RootFile& file, const std::string& name,
                         std::uint64_t size, std::int64_t mtime) {
  OrderedJson meta = OrderedJson::object();
  meta["name"] = name;
  meta["mime"] = mime_type_for_name(name);
  meta["size"] = size;
  meta["mtime"] = mtime;
  if (has_capture_time_extension(name)) {
    // Without a capture time the key is left out, not written as null.
    if (const auto taken = capture_time_of(file, size)) {
      meta["taken"] = *taken;
    }
  }
  return meta;
}

[[nodiscard]] std::expected<UploadSource, SessionError> opened_source(
    std::filesystem::path path, std::expected<platform::RootFile, platform::OsError> file) {
  if (!file) {
    return std::unexpected(io_error(path, "reading {}: {}", file.error()));
  }
  return UploadSource{std::move(path), std::move(*file)};
}

RetryControl retry_control(const ApiSession& session, const std::atomic<bool>* stop) {
  return RetryControl{session.client().clock, stop};
}

// The decision after a failure once the node exists: keep it for a resume when the failure is
// transient and nobody asked to stop; otherwise give the node up.
SessionError abandon_or_keep(const ApiSession& session, const UploadState& state,
                             std::uint64_t next_chunk, const ApiError& failure,
                             const std::atomic<bool>* stop) {
  // A set stop flag outweighs a transient failure: the node is purged, not kept. The result of the
  // purge is dropped, so the caller sees Cancelled or the failure that led here, not a second
  // error from the clean-up.
  if (stop_requested(stop) || !is_transient(failure)) {
    (void)purge_node(session, state.node);
    return stop_requested(stop) ? SessionError::of(SessionError::Kind::Cancelled)
                                : SessionError::from_api(failure);
  }
  // The empty braces stand for `saved_at`, which save_pending_upload stamps itself. Size and
  // modification time go along because a later attempt compares them with the file before it
  // trusts the stored chunks.
  save_pending_upload(
      state.key,
      PendingUpload{
          state.node, state.wrapped_key, {}, state.size, state.mtime, state.file_key, next_chunk},
      *session.client().clock);
  return SessionError::from_api(failure);
}

[[nodiscard]] std::expected<std::string, ApiError> create_file_node(
    const ApiSession& session, const std::optional<std::string>& parent, const std::string& meta,
    const std::string& wrapped_key, std::uint64_t size,
    const std::optional<std::string>& replaces) {
  OrderedJson body = OrderedJson::object();
  // No parent is sent as an explicit null, while `replaces` below is left out when there is none.
  body["parent_id"] = parent ? OrderedJson(*parent) : OrderedJson(nullptr);
  body["meta"] = meta;
  body["wrapped_key"] = wrapped_key;
  body["chunk_size"] = kChunkSize;
  body["chunk_count"] = chunk_count_for(size);
  body["size"] = stored_size_for(size);
  body["has_thumb"] = false;
  if (replaces) {
    body["replaces"] = *replaces;
  }
  ApiCall call;
  call.method = "POST";
  call.path = "/api/v1/nodes/file";
  call.body = std::move(body);
  VANDU_TRY(const Json reply, call_json(session, call));
  if (!reply.is_object()) {
    return std::unexpected(ApiError::bad_shape("missing id"));
  }
  auto id = reply.find("id");
  // The type is checked first because get<std::string>() throws on a value that is not a string,
  // such as a number.
  if (id == reply.end() || !id->is_string()) {
    return std::unexpected(ApiError::bad_shape("missing id"));
  }
  return id->get<std::string>();
}

// Runs once per attempt of the retry loop in upload_file_cancellable, so it builds its request
// afresh and keeps nothing between calls.
[[nodiscard]] std::expected<Node, ApiError> complete_node(const ApiSession& session,
                                                          const std::string& node) {
  ApiCall call;
  call.method = "POST";
  call.path = fmt::format("/api/v1/nodes/{}/complete", node);
  call.commit = true;
  call.body = OrderedJson::object();
  VANDU_TRY(const Json reply, call_json(session, call));
  return node_from_reply(reply);
}

}  // namespace

// Division rounded up: 0 bytes give 0 chunks, 1 byte and 8 MiB give 1, and 8 MiB + 1 gives 2. The
// sum has to fit in 64 bits.
std::uint64_t chunk_count_for(std::uint64_t size) {
  return (size + kChunkSize - 1) / kChunkSize;
}

// Sealing adds kSealOverhead to each chunk, so 10 MiB, which is 2 chunks, is stored as 10 MiB + 2
// * kSealOverhead, and an empty file as 0 bytes.
std::uint64_t stored_size_for(std::uint64_t size) {
  return size + kSealOverhead * chunk_count_for(size);
}

// Binding index and count to the sealed bytes makes a chunk fail to open at another position or in
// a file with another chunk count. Chunk 1 of 258 gives 00 00 00 01 00 00 01 02. The casts keep
// the low 32 bits, so the values are distinct for counts below 2^32, which is 32 PiB of plaintext.
std::array<std::uint8_t, 8> chunk_aad(std::uint64_t index, std::uint64_t count) {
  const auto i = static_cast<std::uint32_t>(index);
  const auto n = static_cast<std::uint32_t>(count);
  return {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
          static_cast<std::uint8_t>(i >> 8),  static_cast<std::uint8_t>(i),
          static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8),  static_cast<std::uint8_t>(n)};
}

[[nodiscard]] std::expected<UploadSource, SessionError> open_upload_source(
    const std::filesystem::path& path) {
  return opened_source(path, platform::open_regular_file(path));
}

[[nodiscard]] std::expected<UploadSource, SessionError> open_upload_source(
    platform::SyncRoot& root, std::string_view relative, std::filesystem::path path) {
  return opened_source(std::move(path), root.open_for_reading(relative));
}

[[nodiscard]] std::expected<UploadState, SessionError> upload_file_chunks(
    const ApiSession& session, const std::optional<std::string>& parent, const UploadSource& source,
    const std::optional<std::string>& name, const std::optional<ExistingFileKey>& existing_key,
    const std::optional<std::string>& replaces, const std::atomic<bool>* stop) {
  const platform::Clock& clock = *session.client().clock;
  const std::filesystem::path& local_path = source.path;
  const platform::RootFile& file = source.file;

  // The size read here fixes the chunk count and the sizes announced to the server for the whole
  // upload; a file that shrinks later shows up as an unreadable chunk.
  auto info = file.metadata();
  if (!info) {
    return std::unexpected(io_error(local_path, "reading {}: {}", info.error()));
  }

  UploadState state;
  state.size = info->size;
  // Times before 1970 become 0. The clamped value is also what a saved entry holds, so the
  // comparison below still matches for such files.
  state.mtime = std::max<std::int64_t>(info->mtime_ms, 0);
  state.chunk_count = chunk_count_for(state.size);
  const std::string file_name = upload_name(local_path, name);
  const std::string meta =
      seal_b64(session.master_key(),
               as_bytes(to_compact_text(metadata_for(file, file_name, state.size, state.mtime))));
  state.key = PendingUploadKey{local_path.native(), parent.value_or(""), replaces.value_or("")};

  std::uint64_t first_chunk = 0;
  // Taking the entry removes it from the table, so a second attempt on the same file cannot
  // continue the same node meanwhile. If this attempt fails for a transient reason, the entry is
  // saved again with its new position.
  std::optional<PendingUpload> pending = take_pending_upload(state.key);
  // Another size or modification time means that the chunks already stored may hold other
  // contents, and mixing them with new ones would give a broken file.
  if (pending && pending->size == state.size && pending->mtime == state.mtime &&
      clock.monotonic_now() - pending->saved_at < kResumeWindow) {
    // The node was created with this key, so it has to be used for the remaining chunks too, even
    // when the caller passed `existing_key`. With `next_chunk` 1, sending continues at byte 8 MiB.
    // After a failed completion `next_chunk` equals the chunk count, and no chunk is left to send.
    state.node = pending->node;
    state.wrapped_key = pending->wrapped_key;
    state.file_key = pending->file_key;
    first_chunk = pending->next_chunk;
  } else {
    if (existing_key) {
      state.file_key = existing_key->key;
      state.wrapped_key = existing_key->wrapped;
    } else {
      random_fill(state.file_key.mutable_view());
      state.wrapped_key = seal_b64(session.master_key(), state.file_key.view());
    }
    auto created = create_file_node(session, parent, meta, state.wrapped_key, state.size, replaces);
    if (!created) {
      return std::unexpected(SessionError::from_api(std::move(created.error())));
    }
    state.node = std::move(*created);
  }
  // Ends the entry's own copy of the file key before the long transfer starts.
  pending.reset();

  // Holds references to the node, the key and the file, so `state` must stay in place until
  // send_chunks returns.
  const ChunkUpload chunks{state.node,        state.file_key, state.size,
                           state.chunk_count, first_chunk,    file};
  auto sent = send_chunks(session, chunks, stop);
  if (!sent) {
    ChunkFailure& failure = sent.error();
    switch (failure.kind) {
      case ChunkFailure::Kind::Stopped:
        (void)purge_node(session, state.node);
        return std::unexpected(SessionError::of(SessionError::Kind::Cancelled));
      // The stored chunks belong to contents that can no longer be read whole, so there is nothing
      // worth resuming.
      case ChunkFailure::Kind::Unreadable:
        (void)purge_node(session, state.node);
        return std::unexpected(
            io_error(local_path, "{} changed while it was being uploaded: {}", failure.io));
      case ChunkFailure::Kind::Refused:
        return std::unexpected(
            abandon_or_keep(session, state, failure.next_chunk, failure.api, stop));
    }
  }
  return state;
}

// Unlike abandon_or_keep, this looks at the kind of failure before the stop flag: a cancelled
// upload whose completion failed for a transient reason keeps its node. The saved position is the
// chunk count, so the next attempt goes straight to completion.
SessionError finish_failed_upload(const ApiSession& session, const UploadState& state,
                                  const ApiError& failure, const std::atomic<bool>* stop) {
  if (is_transient(failure)) {
    // The request may have taken effect even though no good reply came back: keep the node.
    save_pending_upload(state.key,
                        PendingUpload{state.node,
                                      state.wrapped_key,
                                      {},
                                      state.size,
                                      state.mtime,
                                      state.file_key,
                                      state.chunk_count},
                        *session.client().clock);
    return stop_requested(stop) ? SessionError::of(SessionError::Kind::Cancelled)
                                : SessionError::from_api(failure);
  }
  (void)purge_node(session, state.node);
  return stop_requested(stop) ? SessionError::of(SessionError::Kind::Cancelled)
                              : SessionError::from_api(failure);
}

[[nodiscard]] std::expected<Node, SessionError> upload_file_cancellable(
    const ApiSession& session, const std::optional<std::string>& parent, const UploadSource& source,
    const std::atomic<bool>* stop) {
  VANDU_TRY(UploadState state, upload_file_chunks(session, parent, source, std::nullopt,
                                                  std::nullopt, std::nullopt, stop));
  auto completed = with_retries(retry_control(session, stop),
                                [&] { return complete_node(session, state.node); });
  if (!completed) {
    return std::unexpected(finish_failed_upload(session, state, completed.error(), stop));
  }
  // The node is complete from here on, so a later upload of this path must not continue it.
  forget_pending_upload(state.key);
  upload_thumbnail(session, state.node, state.file_key, source.path);
  return std::move(*completed);
}

[[nodiscard]] std::expected<Node, SessionError> upload_file_cancellable(
    const ApiSession& session, const std::optional<std::string>& parent,
    const std::filesystem::path& local_path, const std::atomic<bool>* stop) {
  // `source` owns the open file and lives until the call below has returned.
  VANDU_TRY(const UploadSource source, open_upload_source(local_path));
  return upload_file_cancellable(session, parent, source, stop);
}

[[nodiscard]] std::expected<Node, SessionError> upload_file(
    const ApiSession& session, const std::optional<std::string>& parent,
    const std::filesystem::path& local_path) {
  return upload_file_cancellable(session, parent, local_path, nullptr);
}

}  // namespace vandu
