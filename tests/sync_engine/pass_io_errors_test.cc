// The I/O failures that end a whole pass name the path and what was being done, so that the
// line the user sees says more than the system's bare "No such file or directory".
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/random.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/sync_pass.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

TEST(PassIoErrors, ASyncedFolderThatCannotBeMadeIsNamed) {
  platform::testing::TempFolder data;
  platform::FakeEnvironment process;
  process.set("LOCALAPPDATA", (data.path() / "appdata").string())
      .set("XDG_RUNTIME_DIR", data.path().string());
  PendingChanges pending(platform::real_clock());
  // Nothing can be created in /proc, whoever runs the test.
  SyncFolder folder;
  folder.local_path = "/proc/vandu-no-such-folder/Synced";
  folder.state_path = data.path() / "state.json";
  const ApiSession session(ApiClient{}, "io@example.com", Key32(random_bytes(32)));
  auto pass =
      run_sync_pass(session, folder, PassControl{}, nullptr,
                    {platform::real_clock(), process, platform::local_file_system(), pending});
  ASSERT_FALSE(pass);
  EXPECT_EQ(fmt_sync_error(pass.error()),
            "io error: could not create the synced folder /proc/vandu-no-such-folder/Synced: No "
            "such file or directory (os error 2)");
}

}  // namespace
}  // namespace vandu
