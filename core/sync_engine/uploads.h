// The changes a pass makes on the web for one local item: a new file or folder (under its
// parent, found or created), new contents of a changed file committed over its node, and a
// conflicting local file kept under a conflicted-copy name and uploaded as such.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/node.h"
#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/item_type.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/remote_folders.h"
#include "core/sync_engine/sync_error.h"
#include "core/upload/upload.h"
#include "platform/sync_root.h"

namespace vandu {

// Creates the remote file or folder for the local item at `relative` beneath the pass's root. A
// file is opened through the root before anything is sent, so a link put in its place, or in
// place of a folder above it, is refused. The parent comes from the pass's known folders when
// it is there, else from its resolver. A folder's entry records `mtime_ms`; a file's records what
// the upload read.
[[nodiscard]] std::expected<BaseEntry, SyncError> upload_new_item(const PassContext& pass,
                                                                  std::string_view relative,
                                                                  ItemType type,
                                                                  std::int64_t mtime_ms);

// Sends the opened file's contents as a staged replacement of `node` (same key, the web's name)
// and commits it with the replace request. When the replace request answers 404 the old node is
// gone: the file is uploaded as a new node into `parent` and the old node is trashed.
[[nodiscard]] std::expected<BaseEntry, SyncError> upload_changed_file(
    const ApiSession& session, const std::optional<std::string>& parent, const Node& node,
    const UploadSource& source, const std::atomic<bool>* stop);

// Where a conflicted copy is kept: here only, or here and as a new file on the web.
enum class ConflictCopy { HereOnly, HereAndOnTheWeb };

// Renames the local file at `relative` to a free conflicted-copy name and, for HereAndOnTheWeb,
// uploads the copy (opened through the root) as a new file into its folder. Returns the copy's
// relative path.
[[nodiscard]] std::expected<std::string, SyncError> keep_conflict_copy(const PassContext& pass,
                                                                       std::string_view relative,
                                                                       ConflictCopy where);

}  // namespace vandu
