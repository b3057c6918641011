#include "core/sync_engine/uploads.h"

#include <fmt/format.h>

#include <utility>

#include "core/api/retry.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/conflict_copy.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "core/upload/pending_uploads.h"
#include "core/upload/thumbnail.h"
#include "core/upload/upload.h"
#include "platform/try.h"

namespace vandu {
namespace {

BaseEntry entry_for(const ApiSession& session, const Node& node, ItemType type,
                    std::int64_t mtime_ms, std::uint64_t size) {
  return BaseEntry{
      node.id, type == ItemType::Folder, node.seq, meta_signature(session, node), mtime_ms, size};
}

// The entry of a file that upload_file sent as a new node: the size and modification time that
// the upload read are the ones it sealed into the node's metadata.
BaseEntry uploaded_file_entry(const ApiSession& session, const Node& node) {
  if (auto meta = decrypt_node_meta(session, node.meta)) {
    return entry_for(session, node, ItemType::File, meta->mtime, meta->size);
  }
  // Our own metadata always opens; should it not, an unknown time makes the next pass look at
  // the file again rather than take it as synced.
  const std::uint64_t overhead = kSealOverhead * node.chunk_count;
  return entry_for(session, node, ItemType::File, 0,
                   node.size > overhead ? node.size - overhead : 0);
}

[[nodiscard]] std::expected<Node, ApiError> commit_replacement(const ApiSession& session,
                                                               const Node& node,
                                                               const std::string& staged) {
  OrderedJson body = OrderedJson::object();
  body["base_seq"] = node.seq;
  body["from"] = staged;
  ApiCall call;
  call.method = "POST";
  call.path = fmt::format("/api/v1/nodes/{}/replace", node.id);
  call.body = std::move(body);
  call.commit = true;
  VANDU_TRY(const Json reply, call_json(session, call));
  return node_from_reply(reply);
}

// The old node is gone: the file becomes a new node in `parent`, and whatever is left of the
// old one goes to the trash.
[[nodiscard]] std::expected<BaseEntry, SyncError> upload_in_place_of(
    const ApiSession& session, const std::optional<std::string>& parent, const Node& old,
    const UploadSource& source, const std::atomic<bool>* stop) {
  auto uploaded = upload_file_cancellable(session, parent, source, stop);
  if (!uploaded) {
    return std::unexpected(SyncError::from_session(std::move(uploaded.error())));
  }
  (void)trash_node(session, old.id);
  return uploaded_file_entry(session, *uploaded);
}

}  // namespace

[[nodiscard]] std::expected<BaseEntry, SyncError> upload_new_item(const PassContext& pass,
                                                                  std::string_view relative,
                                                                  ItemType type,
                                                                  std::int64_t mtime_ms) {
  const ApiSession& session = pass.session;
  const KnownFolderIds& known = pass.known;
  RemoteFolderResolver& folders = pass.folders;
  const bool is_folder = type == ItemType::Folder;
  VANDU_TRY(std::filesystem::path local_path, join_relative_path(pass.folder.local_path, relative));
  // The file is opened first: what cannot be read creates no folder on the web either.
  std::optional<UploadSource> source;
  if (!is_folder) {
    auto opened = open_upload_source(pass.root, relative, std::move(local_path));
    if (!opened) {
      return std::unexpected(SyncError::from_session(std::move(opened.error())));
    }
    source = std::move(*opened);
  }
  std::optional<std::string> parent;
  const std::string_view folder = parent_path(relative);
  if (const auto found = folder.empty() ? known.end() : known.find(folder); found != known.end()) {
    parent = found->second;
  } else {
    VANDU_TRY(parent, folders.resolve(relative));
  }

  if (is_folder) {
    auto created = create_folder(session, parent, last_segment(relative));
    if (!created) {
      return std::unexpected(SyncError::from_session(std::move(created.error())));
    }
    folders.remember(relative, created->id);
    return entry_for(session, *created, ItemType::Folder, mtime_ms, 0);
  }
  auto uploaded = upload_file_cancellable(session, parent, *source, pass.stop());
  if (!uploaded) {
    return std::unexpected(SyncError::from_session(std::move(uploaded.error())));
  }
  return uploaded_file_entry(session, *uploaded);
}

[[nodiscard]] std::expected<BaseEntry, SyncError> upload_changed_file(
    const ApiSession& session, const std::optional<std::string>& parent, const Node& node,
    const UploadSource& source, const std::atomic<bool>* stop) {
  // Only the replace request's own 404 says that the node is gone. Every step before it fails
  // the item as it is: a node that cannot be opened or staged against is never trashed.
  auto file_key = unwrap_file_key(session, node);
  if (!file_key) {
    return std::unexpected(SyncError::from_session(std::move(file_key.error())));
  }
  auto meta = decrypt_node_meta(session, node.meta);
  if (!meta) {
    return std::unexpected(SyncError::from_session(std::move(meta.error())));
  }
  auto staged =
      upload_file_chunks(session, node.parent_id, source, meta->name,
                         ExistingFileKey{*file_key, node.wrapped_key.value_or("")}, node.id, stop);
  if (!staged) {
    return std::unexpected(SyncError::from_session(std::move(staged.error())));
  }
  const UploadState& state = *staged;

  auto committed = with_retries(RetryControl{session.client().clock, stop},
                                [&] { return commit_replacement(session, node, state.node); });
  if (!committed) {
    SessionError failure = finish_failed_upload(session, state, committed.error(), stop);
    if (committed.error().is_server(404) && failure.kind != SessionError::Kind::Cancelled) {
      return upload_in_place_of(session, parent, node, source, stop);
    }
    return std::unexpected(SyncError::from_session(std::move(failure)));
  }

  forget_pending_upload(state.key);
  upload_thumbnail(session, committed->id, state.file_key, source.path);
  return entry_for(session, *committed, ItemType::File, state.mtime, state.size);
}

[[nodiscard]] std::expected<std::string, SyncError> keep_conflict_copy(const PassContext& pass,
                                                                       std::string_view relative,
                                                                       ConflictCopy where) {
  VANDU_TRY(std::string copy, move_to_conflict_copy(pass.root, relative, pass.clock()));
  if (where == ConflictCopy::HereOnly) {
    return copy;
  }
  // A failure from here on leaves the copy in the local folder under its new name; the next
  // pass sees it as a new file.
  VANDU_TRY(const std::optional<std::string> parent, pass.folders.resolve(copy));
  VANDU_TRY(std::filesystem::path copy_path, join_relative_path(pass.folder.local_path, copy));
  auto source = open_upload_source(pass.root, copy, std::move(copy_path));
  if (!source) {
    return std::unexpected(SyncError::from_session(std::move(source.error())));
  }
  auto uploaded = upload_file_cancellable(pass.session, parent, *source, pass.stop());
  if (!uploaded) {
    return std::unexpected(SyncError::from_session(std::move(uploaded.error())));
  }
  return copy;
}

}  // namespace vandu
