/*
 * Gathers references to the session's clock and process-wide objects without owning them; the
 * session's clock pointer must not be null.
 */
#include "core/sync_engine/pass_environment.h"

#include "core/sync_engine/local_renames.h"
#include "core/sync_engine/pending_changes.h"

namespace vandu {

PassEnvironment default_pass_environment(const ApiSession& session) {
  return PassEnvironment{*session.client().clock, platform::process_environment(),
                         platform::local_file_system(), pending_changes(), &local_renames()};
}

}  // namespace vandu
