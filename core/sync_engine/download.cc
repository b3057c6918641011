#include "core/sync_engine/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <utility>

#include "core/api/remote_nodes.h"
#include "core/api/retry.h"
#include "core/api/transfer_urls.h"
#include "core/crypto/sealed.h"
#include "core/progress/progress.h"
#include "core/session/file_meta.h"
#include "core/sync_engine/conflict_copy.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "core/upload/upload.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::uint32_t kDefaultFileMode = 0666;
constexpr std::uint32_t kFolderMode = 0777;
// 9999-12-31 23:59:59.999 UTC: later remote times are clamped to it, so that no file system and
// no conversion of the time down the line is asked to hold more than a calendar can.
constexpr std::int64_t kLatestFileTimeMs = 253'402'300'799'999;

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

// Creates `relative` as a folder unless a real folder is already there. Anything else in the
// way (a file, a link) is refused: nothing is ever created through a link.
std::expected<void, platform::OsError> ensure_folder(platform::SyncRoot& root,
                                                     std::string_view relative) {
  auto created = root.create_folder(relative, kFolderMode);
  if (created || created.error().code != EEXIST) {
    return created;
  }
  VANDU_TRY(const platform::ItemMetadata existing, root.metadata(relative));
  switch (existing.kind) {
    case platform::ItemKind::Folder:
      return {};
    case platform::ItemKind::Symlink:
      return std::unexpected(platform::OsError::from_errno(EIO));
    default:
      return std::unexpected(platform::OsError::from_errno(ENOTDIR));
  }
}

// Creates `relative` and every missing folder above it, one level at a time. The folder itself
// is tried first: a pass creates folders from the top down, so the parent is usually there
// already, and making every level again would cost each folder as many steps as it is deep.
std::expected<void, SyncError> ensure_folders(platform::SyncRoot& root, std::string_view relative) {
  if (relative.empty()) {
    return {};
  }
  if (auto made = ensure_folder(root, relative); made || made.error().code != ENOENT) {
    if (!made) {
      return std::unexpected(SyncError::from_io(std::move(made.error())));
    }
    return {};
  }
  std::size_t end = 0;
  while (end != std::string_view::npos) {
    end = relative.find('/', end + 1);
    auto made = ensure_folder(root, relative.substr(0, end));
    if (!made) {
      return std::unexpected(SyncError::from_io(std::move(made.error())));
    }
  }
  return {};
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

SyncError folder_in_the_way(std::string_view relative) {
  return SyncError::state(fmt::format(
      "{}: a folder appeared here during the download; trying again next time", relative));
}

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

// Takes one opened chunk with its offset in the file; answers whether to go on.
using ChunkSink = std::function<std::expected<bool, SessionError>(std::uint64_t, ByteView)>;

// Every chunk in order: fetched with retries, opened, and handed to `each` at once, so that one
// sealed chunk and one opened chunk are held at a time whatever the file's size. True when
// every chunk was handed over (and the chunks add up to the size), false when `each` stopped.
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

// download_to_part_file once the metadata is open.
std::expected<std::string, SessionError> download_with_meta(const ApiSession& session,
                                                            platform::SyncRoot& root,
                                                            const Node& node, const FileMeta& meta,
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

// Removes the part file after a failure that followed its completion, and passes the failure on.
std::unexpected<SyncError> give_up(platform::SyncRoot& root, const std::string& part,
                                   SyncError error) {
  (void)root.remove_file(part);
  return std::unexpected(std::move(error));
}

std::expected<Downloaded, SyncError> download_folder(const ApiSession& session,
                                                     platform::SyncRoot& root,
                                                     std::string_view relative,
                                                     const RemoteEntry& remote) {
  VANDU_TRY_VOID(ensure_folders(root, relative));
  auto made = root.metadata(relative);
  const std::int64_t mtime_ms = made ? made->mtime_ms : 0;
  return Downloaded{base_entry_for(session, remote, mtime_ms, 0), std::nullopt};
}

// Clears the target's name for the finished part file: nothing there, the file the caller last
// saw, or a local item set aside (Recycle Bin in download-only mode, else a conflicted copy).
// Returns the conflicted copy's relative path when one was made.
std::expected<std::optional<std::string>, SyncError> clear_target(
    const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root,
    std::string_view relative, const std::optional<LastSeen>& last_seen) {
  auto current = root.metadata(relative);
  if (!current) {
    if (current.error().code == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(SyncError::from_io(std::move(current.error())));
  }
  if (matches_last_seen(last_seen, *current)) {
    return std::nullopt;
  }
  if (current->kind == platform::ItemKind::Folder) {
    return std::unexpected(folder_in_the_way(relative));
  }
  if (folder.mode == SyncMode::DownloadOnly && folder.trash_local) {
    VANDU_TRY(const std::filesystem::path full, join_relative_path(folder.local_path, relative));
    auto trashed = folder.trash_local(full);
    if (!trashed) {
      return std::unexpected(SyncError::from_io(std::move(trashed.error())));
    }
    return std::nullopt;
  }
  VANDU_TRY(std::string copy, move_to_conflict_copy(root, relative, *session.client().clock));
  return copy;
}

// Moves the finished part file onto the target. Where something is still there (the file the
// caller last saw, or whatever arrived since the target was cleared), the two trade places in
// one step and what was there is looked at afterwards, so that a write landing between the
// check and the move is never lost: unchanged it is removed, changed it is kept as a conflicted
// copy (whose relative path is returned).
std::expected<std::optional<std::string>, SyncError> place_part_file(
    const ApiSession& session, platform::SyncRoot& root, const std::string& part,
    std::string_view relative, const std::optional<LastSeen>& last_seen) {
  auto moved = root.rename(part, relative, platform::RenameMode::NoReplace);
  if (moved) {
    return std::nullopt;
  }
  if (moved.error().code != EEXIST) {
    return std::unexpected(SyncError::from_io(std::move(moved.error())));
  }
  if (auto swapped = root.rename(part, relative, platform::RenameMode::Exchange); !swapped) {
    if (swapped.error().code != EINVAL) {
      return std::unexpected(SyncError::from_io(std::move(swapped.error())));
    }
    // A file system that cannot exchange names: replace, as the target was checked just now.
    if (auto replaced = root.rename(part, relative, platform::RenameMode::Replace); !replaced) {
      return std::unexpected(SyncError::from_io(std::move(replaced.error())));
    }
    return std::nullopt;
  }
  auto previous = root.metadata(part);
  if (previous && previous->kind == platform::ItemKind::Folder) {
    // A folder arrived at the last moment: it goes back where it was.
    (void)root.rename(part, relative, platform::RenameMode::Exchange);
    return std::unexpected(folder_in_the_way(relative));
  }
  if (previous && matches_last_seen(last_seen, *previous)) {
    (void)root.remove_file(part);
    return std::nullopt;
  }
  auto copy = move_to_conflict_copy(root, relative, *session.client().clock, part);
  if (!copy) {
    // The local file must not stay under the part file's name, which the scan removes in time.
    (void)root.rename(part, relative, platform::RenameMode::Exchange);
    return std::unexpected(std::move(copy.error()));
  }
  return std::move(*copy);
}

}  // namespace

std::expected<Downloaded, SyncError> download_file(
    const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root,
    const FreeSpaceFunction& free_space, std::string_view relative, const RemoteEntry& remote,
    const std::atomic<bool>* stop, std::optional<LastSeen> last_seen,
    SpaceReservations* reservations) {
  VANDU_TRY_VOID(join_relative_path(folder.local_path, relative));
  const std::string_view parent = parent_path(relative);
  VANDU_TRY_VOID(ensure_folders(root, parent));
  if (remote.is_dir()) {
    return download_folder(session, root, relative, remote);
  }

  const Node& node = remote.node();
  auto meta = decrypt_node_meta(session, node.meta);
  if (!meta) {
    return std::unexpected(SyncError::from_session(std::move(meta.error())));
  }
  // Held until the file is in place.
  std::optional<SpaceReservations::Hold> room;
  if (free_space) {
    std::filesystem::path parent_path = folder.local_path;
    if (!parent.empty()) {
      VANDU_TRY(parent_path, join_relative_path(folder.local_path, parent));
    }
    if (reservations != nullptr) {
      VANDU_TRY(SpaceReservations::Hold hold,
                reservations->reserve(free_space, parent_path, meta->size, stop));
      room.emplace(std::move(hold));
    } else {
      VANDU_TRY_VOID(check_free_space(free_space, parent_path, meta->size));
    }
  }

  // A folder already at the target would refuse the file at the end: say so before fetching it.
  if (auto existing = root.metadata(relative);
      existing && existing->kind == platform::ItemKind::Folder) {
    return std::unexpected(folder_in_the_way(relative));
  }
  auto part = download_with_meta(session, root, node, *meta, relative, stop);
  if (!part) {
    return std::unexpected(SyncError::from_session(std::move(part.error())));
  }
  auto copy = clear_target(session, folder, root, relative, last_seen);
  if (!copy) {
    return give_up(root, *part, std::move(copy.error()));
  }
  // The entry records the file as this download wrote it: read before the rename, so that a
  // write to the target right after it shows as a local change instead of being taken as synced.
  auto placed = root.metadata(*part);
  if (!placed) {
    return give_up(root, *part, SyncError::from_io(std::move(placed.error())));
  }
  auto placed_at_target = place_part_file(session, root, *part, relative, last_seen);
  if (!placed_at_target) {
    return give_up(root, *part, std::move(placed_at_target.error()));
  }
  if (*placed_at_target) {
    copy = std::move(*placed_at_target);
  }
  // The file is in place and its bytes are durable; a folder that cannot be synced does not undo
  // that, so the download stands.
  (void)root.sync_folder(parent);
  return Downloaded{base_entry_for(session, remote, placed->mtime_ms, placed->size),
                    std::move(*copy)};
}

std::expected<std::string, SessionError> download_to_part_file(const ApiSession& session,
                                                               platform::SyncRoot& root,
                                                               const Node& node,
                                                               std::string_view target,
                                                               const std::atomic<bool>* stop) {
  VANDU_TRY(const FileMeta meta, decrypt_node_meta(session, node.meta));
  return download_with_meta(session, root, node, meta, target, stop);
}

std::expected<bool, SyncError> has_same_contents(const ApiSession& session,
                                                 platform::SyncRoot& root,
                                                 std::string_view relative, const Node& node,
                                                 const LocalItem& local,
                                                 const std::atomic<bool>* stop) {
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
  auto file = root.open_for_reading(relative);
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
      session, node, *meta, *key, stop,
      [&](std::uint64_t offset, ByteView plain) -> std::expected<bool, SessionError> {
        here.resize(plain.size());
        auto read = file->read_at(offset, here);
        if (!read) {
          return std::unexpected(SessionError::from_io(std::move(read.error())));
        }
        return *read == plain.size() && std::equal(plain.begin(), plain.end(), here.begin());
      });
  if (!same) {
    return std::unexpected(SyncError::from_session(std::move(same.error())));
  }
  return *same && as_scanned();
}

BaseEntry note_changed_during_download(SyncSummary& summary, std::string_view relative,
                                       Downloaded downloaded) {
  if (downloaded.conflict_copy) {
    ++summary.conflicts;
    log_activity(summary.activity, summary.recent.get(), ActivityKind::Conflict,
                 std::string(relative),
                 fmt::format("Changed here during the download; your copy is kept as {}",
                             *downloaded.conflict_copy));
  }
  return std::move(downloaded.entry);
}

std::string size_text(std::uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) {
    return fmt::format("{:.1f} GB", value / 1e9);
  }
  if (bytes >= 1'000'000) {
    return fmt::format("{:.0f} MB", value / 1e6);
  }
  return fmt::format("{:.0f} KB", std::max(value / 1e3, 1.0));
}

bool matches_last_seen(const std::optional<LastSeen>& last_seen,
                       const platform::ItemMetadata& target) {
  // Only a regular file can be the file the caller saw: a folder, a link or anything else at
  // the name is something new.
  return last_seen && target.kind == platform::ItemKind::File && target.size == last_seen->size &&
         target.mtime_ms == last_seen->mtime_ms;
}

}  // namespace vandu
