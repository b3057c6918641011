// What a pass takes from the world around it, handed to it in one piece so that a test can
// replace any part of it: the clock that times the pass and its requests, the process
// environment (and so the data folder and the runtime folder of the folder locks), the file
// system (the synced folder's root, the state file and the remote cache) and the table of local
// changes still settling, which outlives every pass, with the table of renames that the folder
// watchers note.
//
// The environment only lends these; each must outlive the passes that use it.
#pragma once

#include "core/session/session.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace vandu {

class LocalRenames;
class PendingChanges;

struct PassEnvironment {
  const platform::Clock& clock;
  const platform::Environment& process;
  platform::FileSystem& files;
  PendingChanges& pending;
  // The renames that the folder watchers note; none in a process without watchers' notes.
  LocalRenames* renames = nullptr;
};

// The environment of a pass of this process: the session's clock, the process environment, the
// local file system and the process-wide table of settling changes.
PassEnvironment default_pass_environment(const ApiSession& session);

}  // namespace vandu
