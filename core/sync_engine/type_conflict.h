// A path that is a file on one side and a folder on the other. Backup-only folders leave both
// alone with a warning; otherwise the local item steps aside as a conflicted copy and the web's
// item comes down in its place.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/item_type.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_entry.h"
#include "core/sync_engine/sync_error.h"
#include "platform/sync_root.h"

namespace vandu {

// Settles the clash at `relative` between the local item of type `here` and the web's `remote`.
// The base entry of the downloaded item, none when both were left alone.
[[nodiscard]] std::expected<std::optional<BaseEntry>, SyncError> report_type_conflict(
    const PassContext& pass, std::string_view relative, const RemoteEntry& remote, ItemType here,
    SyncSummary& summary);

}  // namespace vandu
