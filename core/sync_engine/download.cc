#include "core/sync_engine/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/progress/progress.h"
#include "core/sync_engine/file_chunks.h"
#include "core/sync_engine/local_scan.h"
#include "core/upload/upload.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::uint32_t kDefaultFileMode = 0666;
// 9999-12-31 23:59:59.999 UTC: later remote times are clamped to it, so that no file system and
// no conversion of the time down the line is asked to hold more than a calendar can.
constexpr std::int64_t kLatestFileTimeMs = 253'402'300'799'999;

// The mode of the part file: that of the regular file it is to replace, else the default.
std::uint32_t part_file_mode(platform::SyncRoot& root, std::string_view target) {
  auto existing = root.metadata(target);
  if (existing && existing->kind == platform::ItemKind::File) {
    return existing->mode & 0777;
  }
  return kDefaultFileMode;
}

// Removes a part file left by an earlier attempt. Anything but a file of that name (a folder,
// say) is not ours to remove and fails the download.
std::expected<void, SessionError> remove_leftover(platform::SyncRoot& root, std::string_view part) {
  auto removed = root.remove_file(part);
  if (!removed && removed.error().code != ENOENT) {
    return std::unexpected(SessionError::from_io(std::move(removed.error())));
  }
  return {};
}

// Every chunk appended to `file`.
std::expected<void, SessionError> write_chunks(const ApiSession& session, const Node& node,
                                               const FileMeta& meta, const Key32& file_key,
                                               const platform::RootFile& file,
                                               const std::atomic<bool>* stop) {
  auto written = for_each_chunk(
      session, node, meta, file_key, stop,
      [&](std::uint64_t offset, ByteView plain) -> std::expected<bool, SessionError> {
        auto appended = file.write(plain);
        if (!appended) {
          return std::unexpected(SessionError::from_io(std::move(appended.error())));
        }
        // The disk starts on this chunk while the next one is fetched, instead of taking the
        // whole file at the final sync.
        file.start_writeback(offset, plain.size());
        report_transfer_bytes(session, offset + plain.size(), meta.size);
        return true;
      });
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

// Writes the whole file into the new part file `part`, times it and makes it durable.
std::expected<void, SessionError> fill_part_file(const ApiSession& session, const Node& node,
                                                 const FileMeta& meta, platform::RootFile file,
                                                 const std::atomic<bool>* stop) {
  VANDU_TRY(const Key32 file_key, unwrap_file_key(session, node));
  VANDU_TRY_VOID(write_chunks(session, node, meta, file_key, file, stop));
  if (meta.mtime > 0) {
    // A time the file system refuses leaves the time of writing; the content is what counts.
    (void)file.set_mtime(std::min(meta.mtime, kLatestFileTimeMs));
  }
  auto synced = file.sync();
  if (!synced) {
    return std::unexpected(SessionError::from_io(std::move(synced.error())));
  }
  auto closed = file.close();
  if (!closed) {
    return std::unexpected(SessionError::from_io(std::move(closed.error())));
  }
  return {};
}

}  // namespace

std::expected<std::string, SessionError> download_to_part_file(const ApiSession& session,
                                                               platform::SyncRoot& root,
                                                               const Node& node,
                                                               const FileMeta& meta,
                                                               std::string_view target,
                                                               const std::atomic<bool>* stop) {
  if (node.chunk_count != chunk_count_for(meta.size)) {
    return std::unexpected(SessionError::from_api(
        ApiError::bad_shape("the file's chunk count does not fit its size")));
  }
  std::string part = fmt::format("{}{}", target, kPartFileSuffix);
  const std::uint32_t mode = part_file_mode(root, target);
  VANDU_TRY_VOID(remove_leftover(root, part));
  auto file = root.create_file(part, mode);
  if (!file) {
    return std::unexpected(SessionError::from_io(std::move(file.error())));
  }
  auto filled = fill_part_file(session, node, meta, std::move(*file), stop);
  if (!filled) {
    (void)root.remove_file(part);
    return std::unexpected(std::move(filled.error()));
  }
  return part;
}

std::expected<std::string, SessionError> download_to_part_file(const ApiSession& session,
                                                               platform::SyncRoot& root,
                                                               const Node& node,
                                                               std::string_view target,
                                                               const std::atomic<bool>* stop) {
  VANDU_TRY(const FileMeta meta, decrypt_node_meta(session, node.meta));
  return download_to_part_file(session, root, node, meta, target, stop);
}

}  // namespace vandu
