// One sync pass: brings a local folder and the account's remote tree into step once, in a fixed
// order. The start-up checks refuse a folder rather than risk it; then the last-synced state is
// loaded, a wiped account and newly excluded folders are handled, both sides are built, moves
// are carried over, the mass-deletion guard is computed, every path is reconciled (folders
// before their contents, with a checkpoint of the state at least once a minute), new files are
// transferred in parallel and the new state is saved.
#pragma once

#include <expected>

#include "core/progress/progress.h"
#include "core/session/session.h"
#include "core/sync_engine/pass_environment.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/sync_error.h"

namespace vandu {

// `progress`, when given, receives the progress of the transfer phase. A failure before the
// paths are reconciled leaves the state file as it was. The pass holds the folder's lock for its
// whole run; while another pass holds it, this one ends at once with State "another sync of this
// folder is running". Everything the pass takes from its surroundings comes from `env`.
[[nodiscard]] std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& session,
                                                                  const SyncFolder& folder,
                                                                  const PassControl& control,
                                                                  SharedProgress* progress,
                                                                  const PassEnvironment& env);

// The same in the environment of this process (default_pass_environment).
[[nodiscard]] std::expected<SyncSummary, SyncError> run_sync_pass(const ApiSession& session,
                                                                  const SyncFolder& folder,
                                                                  const PassControl& control,
                                                                  SharedProgress* progress);

}  // namespace vandu
