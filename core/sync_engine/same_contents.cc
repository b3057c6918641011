/*
 * Compares a scanned local file with a remote node, cheapest checks first. Kind, size and chunk
 * count can rule a match out before anything is fetched. Then for_each_chunk hands over plain
 * chunks, and a callback reads the same range of the open local file.
 */
#include "core/sync_engine/same_contents.h"

#include <algorithm>

#include "core/session/file_meta.h"
#include "core/sync_engine/file_chunks.h"
#include "core/upload/upload.h"

namespace vandu {

[[nodiscard]] std::expected<bool, SyncError> has_same_contents(const PassContext& pass,
                                                               std::string_view relative,
                                                               const Node& node,
                                                               const LocalItem& local) {
  const ApiSession& session = pass.session;
  if (local.is_dir || local.size > kSameContentsLimit) {
    return false;
  }
  // Whatever keeps the two from being compared is left to the conflict, which reports it.
  auto meta = decrypt_node_meta(session, node.meta);
  if (!meta || meta->size != local.size || node.chunk_count != chunk_count_for(meta->size)) {
    return false;
  }
  auto key = unwrap_file_key(session, node);
  if (!key) {
    return false;
  }
  auto file = pass.root.open_for_reading(relative);
  if (!file) {
    return false;
  }
  const auto as_scanned = [&] {
    auto now = file->metadata();
    return now && now->size == local.size && now->mtime_ms == local.mtime_ms;
  };
  if (!as_scanned()) {
    return false;
  }
  Bytes here;
  auto same = for_each_chunk(
      session, node, *meta, *key, pass.stop(),
      [&](std::uint64_t offset, ByteView plain) -> std::expected<bool, SessionError> {
        here.resize(plain.size());
        auto read = file->read_at(offset, here);
        if (!read) {
          return std::unexpected(SessionError::from_io(std::move(read.error())));
        }
        // `here` is reused between chunks, so after a short read its tail may still hold older
        // bytes; the count must match before the contents mean anything.
        return *read == plain.size() && std::equal(plain.begin(), plain.end(), here.begin());
      });
  if (!same) {
    return std::unexpected(SyncError::from_session(std::move(same.error())));
  }
  // Checked again because the file may have been edited while chunks were being fetched; equal
  // bytes then say nothing about the file the scan saw.
  return *same && as_scanned();
}

}  // namespace vandu
