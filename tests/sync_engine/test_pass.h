// A pass context for the tests of one step of a pass, with everything it refers to: controls of
// its own that a test may set, the process's environment on the session's clock, and known
// folder ids and a folder resolver of its own.
#pragma once

#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_environment.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_folders.h"

namespace vandu::testing {

class TestPass {
 public:
  TestPass(const ApiSession& session, const SyncFolder& folder, platform::SyncRoot& root)
      : env_(default_pass_environment(session)), folders_(session), context_{session, folder, root,
                                                                             control, env_,   known,
                                                                             folders_} {}
  TestPass(const TestPass&) = delete;
  TestPass& operator=(const TestPass&) = delete;

  operator const PassContext&() const { return context_; }  // NOLINT(google-explicit-constructor)
  const PassContext& context() const { return context_; }
  RemoteFolderResolver& folders() { return folders_; }

  PassControl control;
  KnownFolderIds known;

 private:
  PassEnvironment env_;
  RemoteFolderResolver folders_;
  PassContext context_;
};

}  // namespace vandu::testing
