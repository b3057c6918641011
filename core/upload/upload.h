// Upload of one local file as a new file node: sealed metadata, a wrapped file key, the node,
// the file in sealed chunks of 8 MiB through transfer addresses, completion and a thumbnail.
//
// Chunk i of n is the sealed blob of plaintext bytes [i * 8 MiB, min(size, (i + 1) * 8 MiB))
// under the file key with the 8-byte AAD (i, n), each an unsigned 32-bit big-endian number.
// An upload that fails for a transient reason is remembered (pending_uploads.h) and resumes at
// its first missing chunk when the same process uploads the same file again within six hours.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/api/node.h"
#include "core/bytes.h"
#include "core/crypto/secret.h"
#include "core/session/session.h"
#include "core/session/session_error.h"
#include "core/upload/pending_uploads.h"
#include "platform/sync_root.h"

namespace vandu {

inline constexpr std::uint64_t kChunkSize = 8 * 1024 * 1024;

// The chunk count of a plaintext size, and the node's stored size.
std::uint64_t chunk_count_for(std::uint64_t size);
std::uint64_t stored_size_for(std::uint64_t size);

// The AAD of chunk `index` of `count`.
std::array<std::uint8_t, 8> chunk_aad(std::uint64_t index, std::uint64_t count);

// What a caller needs after the chunks are stored: to complete the node, or to commit it as the
// replacement of another.
struct UploadState {
  PendingUploadKey key;
  std::string node;
  std::string wrapped_key;
  Key32 file_key;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t chunk_count = 0;
};

// The local file that an upload reads. It is opened once, before anything is sent, and read only
// through that descriptor: the size, time, capture time and contents sent are those of the file
// that was opened, whatever its path names by then.
struct UploadSource {
  // Names the file: its default name on the web, its key in the table of unfinished uploads and
  // what the thumbnail maker reads.
  std::filesystem::path path;
  platform::RootFile file;
};

// Opens a file named by a path of its own (the upload command's): a final link is refused, and
// so is anything but a regular file. Io "reading {path}: {cause}".
[[nodiscard]] std::expected<UploadSource, SessionError> open_upload_source(
    const std::filesystem::path& path);

// Opens the file at `relative` beneath the synced folder's `root` (`path` is its full path): no
// link anywhere on the way, and only a regular file. Io "reading {path}: {cause}".
[[nodiscard]] std::expected<UploadSource, SessionError> open_upload_source(
    platform::SyncRoot& root, std::string_view relative, std::filesystem::path path);

// A file key that an upload reuses (the key of the node being replaced), with its wrapped text.
struct ExistingFileKey {
  Key32 key;
  std::string wrapped;
};

// Creates the node (or resumes a remembered one) and stores every chunk. `name` overrides the
// local file's name; `replaces` marks the node as the staged replacement of another.
[[nodiscard]] std::expected<UploadState, SessionError> upload_file_chunks(
    const ApiSession& session, const std::optional<std::string>& parent, const UploadSource& source,
    const std::optional<std::string>& name, const std::optional<ExistingFileKey>& existing_key,
    const std::optional<std::string>& replaces, const std::atomic<bool>* stop);

// The whole upload of a new file: chunks, completion and thumbnail.
[[nodiscard]] std::expected<Node, SessionError> upload_file_cancellable(
    const ApiSession& session, const std::optional<std::string>& parent, const UploadSource& source,
    const std::atomic<bool>* stop);
// The same for a file named by a path of its own, opened as open_upload_source(path) does.
[[nodiscard]] std::expected<Node, SessionError> upload_file_cancellable(
    const ApiSession& session, const std::optional<std::string>& parent,
    const std::filesystem::path& local_path, const std::atomic<bool>* stop);
[[nodiscard]] std::expected<Node, SessionError> upload_file(
    const ApiSession& session, const std::optional<std::string>& parent,
    const std::filesystem::path& local_path);

// After a failed completion or commit: a transient failure keeps the upload for a resume that
// sends only what is missing (the node may already be complete, so it is never purged for such
// a failure); any other failure purges the node. Returns the failure, or Cancelled when the
// stop flag is set.
SessionError finish_failed_upload(const ApiSession& session, const UploadState& state,
                                  const ApiError& failure, const std::atomic<bool>* stop);

}  // namespace vandu
