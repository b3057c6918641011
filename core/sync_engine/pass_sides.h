// The three sides of one pass as the pass driver gathers them: the last-synced state, the local
// scan and the remote tree, with the paths that are left alone because something about them cannot
// be synced now, and the renames of files that the folder watcher saw since the last pass. The
// moves rebase them; reconciliation then reads them as they stand.
#pragma once

#include <string>
#include <vector>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_renames.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/remote_tree.h"

namespace vandu {

struct PassSides {
  BaseState loaded;
  LocalScan scan;
  RemoteTree remote;
  // Paths left alone with everything below them (the scan's and the web's problems, failed
  // moves).
  std::vector<std::string> problem_paths;
  // Taken before the scan: a rename after it waits for the next pass.
  RenameLog renamed_here;
};

}  // namespace vandu
