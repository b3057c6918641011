// What the steps of one pass work with once the synced folder is open: the pass's view of the
// session (its requests read the pass's clock and end when the pass is stopped), the folder and
// how it syncs, its root, the caller's controls, the environment, and where new items find their
// remote parents. The pass driver builds it; everything it refers to outlives the steps.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/progress/progress.h"
#include "core/session/session.h"
#include "core/sync_engine/pass_environment.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_folders.h"
#include "platform/clock.h"
#include "platform/sync_root.h"

namespace vandu {

struct PassContext {
  const ApiSession& session;
  const SyncFolder& folder;
  platform::SyncRoot& root;
  const PassControl& control;
  const PassEnvironment& env;
  // The remote folders whose ids the pass knows: those of the remote tree and those it created.
  // Written by the pass thread only, and only before the transfers start.
  KnownFolderIds& known;
  // Finds, or creates, any other parent of a new item; shared by the transfer workers.
  RemoteFolderResolver& folders;
  // Receives the progress of the transfer phase; none: not reported.
  SharedProgress* progress = nullptr;

  const platform::Clock& clock() const { return env.clock; }
  const std::atomic<bool>* stop() const { return control.stop.get(); }
  bool stop_requested() const { return control.stop_requested(); }

  // Records one event of the pass: in the summary and, through the summary's record, for the
  // caller.
  void log(SyncSummary& summary, ActivityKind kind, std::string path,
           std::optional<std::string> detail = std::nullopt) const {
    log_activity(summary.activity, summary.recent.get(), kind, std::move(path), std::move(detail),
                 env.clock);
  }
};

}  // namespace vandu
