// Renames and moves, recognised before the path-by-path reconciliation so that a renamed item
// is carried over instead of being deleted on one side and transferred again as new.
//
// Moves made on the web are carried out locally: a base entry whose node now lies at another
// path of the remote tree is renamed on disk to that path. Moves made locally are sent to the
// web: vanished base entries are paired with new local paths (folders by how many of their
// synced items are found below the new folder, files by size and modification time when both
// are unique) and each pair becomes one PATCH of the node. Either way the pass's maps are
// rebased so that reconciliation sees each moved item as unchanged at its new path.
//
// Nothing is moved at or below a problem path of the pass: an item the scan could not see is
// not gone. Failures are not errors of the pass: a web move that cannot be carried out is
// left for reconciliation, a local move that cannot be sent marks both its paths as problems.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/session/session.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/pass_sides.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/sync_error.h"

namespace vandu {

// One rename or move of an item and everything below it.
struct PathMove {
  std::string old_path;
  std::string new_path;
  bool operator==(const PathMove&) const = default;
};

// Node id -> the path where the remote tree holds the node.
using NodePaths = std::unordered_map<std::string, std::string>;

NodePaths index_by_node_id(const RemoteTree& remote);

// Carries out locally, through the pass's root, the moves made on the web, in up to three rounds
// (an item may only become movable once another has moved out of its way). Does nothing in
// backup-only mode or without base entries. A pair is skipped when either path is unsafe,
// anything already exists at the new path, or a parent folder or the rename fails; the rename
// never replaces anything. Rebases the base entries and the local scan, refreshes the moved
// entry's remote signature (a file only when the remote metadata still describes the local
// file, so that a file whose contents changed too is downloaded afterwards) and logs a `Moved`
// event "Renamed or moved on the web (was {old path})". Nothing at or below a path of the
// summary's problems is moved. Once the pass is asked to stop no further item is moved.
void apply_remote_moves(const PassContext& pass, PassSides& sides, SyncSummary& summary);

// Sends to the web the moves made locally, folder pairs first, one PATCH each (a new sealed
// name when the last segment changed, a new parent when the parent path changed; missing
// parent folders are created first). Does nothing in download-only mode. A failed move adds
// both its paths to the problem paths. A sent move rebases the base entries and the remote
// tree, records the updated node and logs a `Moved` event "Renamed or moved here (was {old
// path}); renamed on the web too". Once the pass is asked to stop no further move is sent.
void push_local_moves(const PassContext& pass, PassSides& sides, SyncSummary& summary);

// The web move of one base entry: its node is no longer at `path` but at another path N of the
// remote tree (`by_id` indexes it), the local item at `path` exists, N is free in the local
// scan and the base entries and not at or below `path`, and all three sides are of one kind.
std::optional<PathMove> remote_move_candidate(const PassSides& sides, const NodePaths& by_id,
                                              const std::string& path, const BaseEntry& entry);

// True when the entry can be the source of a local move: missing from the local scan, its node
// still at `path` in the remote tree and unchanged there since it was synced.
bool is_local_move_source(const ApiSession& session, const PassSides& sides, const BaseEntry& entry,
                          const std::string& path);

// The size and time with which an earlier pass saw a synced file changing, while that change
// still settles; none when no change of it is waiting.
using UnsettledChange =
    std::function<std::optional<std::pair<std::uint64_t, std::int64_t>>(const std::string&)>;

// The local moves the sides show, folder pairs first, without sending anything. Sources and
// targets at or below a problem path are left out. A vanished file whose size and time no new
// file shares is paired, by `unsettled` when given, with the one new file that has the size and
// time of its settling change: it was changed and then moved, and the move needs no settling.
std::vector<PathMove> find_local_moves(const ApiSession& session, const PassSides& sides,
                                       const UnsettledChange& unsettled = {});

// The node id of the remote folder at `folder_path` (none for the top), creating on the web
// every folder of the chain that exists only locally and recording each in the base entries
// and the remote tree. A path that is neither a remote nor a local folder fails with State
// "{path}: not a folder here"; a failed creation with Session.
[[nodiscard]] std::expected<std::optional<std::string>, SyncError> create_remote_folder_chain(
    const ApiSession& session, PassSides& sides, const std::string& folder_path);

}  // namespace vandu
