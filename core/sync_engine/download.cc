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

// Creates the part file, in place of one left by an earlier attempt. Anything but a file of that
// name (a folder, say) is not ours to remove and fails the download.
[[nodiscard]] std::expected<platform::RootFile, SessionError> create_part_file(
    platform::SyncRoot& root, std::string_view part, std::uint32_t mode) {
  auto file = root.create_file(part, mode);
  if (!file && file.error().code == EEXIST) {
    auto removed = root.remove_file(part);
    if (!removed && removed.error().code != ENOENT) {
      return std::unexpected(SessionError::from_io(std::move(removed.error())));
    }
    file = root.create_file(part, mode);
  }
  if (!file) {
    return std::unexpected(SessionError::from_io(std::move(file.error())));
  }
  return std::move(*file);
}

// Every chunk appended to `file`.
[[nodiscard]] std::expected<void, SessionError> write_chunks(const ApiSession& session,
                                                             const Node& node, const FileMeta& meta,
                                                             const Key32& file_key,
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

// Writes the whole file into the new part file, times it and makes it durable; gives its
// metadata as it was left.
[[nodiscard]] std::expected<platform::ItemMetadata, SessionError> fill_part_file(
    const ApiSession& session, const Node& node, const FileMeta& meta, platform::RootFile file,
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
  auto written = file.metadata();
  if (!written) {
    return std::unexpected(SessionError::from_io(std::move(written.error())));
  }
  auto closed = file.close();
  if (!closed) {
    return std::unexpected(SessionError::from_io(std::move(closed.error())));
  }
  return *written;
}

}  // namespace

std::uint32_t part_file_mode(
    const std::expected<platform::ItemMetadata, platform::OsError>& target) {
  if (target && target->kind == platform::ItemKind::File) {
    return target->mode & 0777;
  }
  return kDefaultFileMode;
}

[[nodiscard]] std::expected<PartFile, SessionError> download_to_part_file(
    const ApiSession& session, platform::SyncRoot& root, const Node& node, const FileMeta& meta,
    std::string_view target, std::uint32_t mode, const std::atomic<bool>* stop) {
  if (node.chunk_count != chunk_count_for(meta.size)) {
    return std::unexpected(SessionError::from_api(
        ApiError::bad_shape("the file's chunk count does not fit its size")));
  }
  std::string part = fmt::format("{}{}", target, kPartFileSuffix);
  VANDU_TRY(platform::RootFile file, create_part_file(root, part, mode));
  auto filled = fill_part_file(session, node, meta, std::move(file), stop);
  if (!filled) {
    (void)root.remove_file(part);
    return std::unexpected(std::move(filled.error()));
  }
  return PartFile{std::move(part), *filled};
}

[[nodiscard]] std::expected<std::string, SessionError> download_to_part_file(
    const ApiSession& session, platform::SyncRoot& root, const Node& node, std::string_view target,
    const std::atomic<bool>* stop) {
  VANDU_TRY(const FileMeta meta, decrypt_node_meta(session, node.meta));
  VANDU_TRY(PartFile part, download_to_part_file(session, root, node, meta, target,
                                                 part_file_mode(root.metadata(target)), stop));
  return std::move(part.path);
}

}  // namespace vandu
