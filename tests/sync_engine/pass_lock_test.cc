// A pass over a folder that another pass holds: it ends at once with the busy text and changes
// nothing on either side, so that two syncs of one folder never upload everything twice.
#include <gtest/gtest.h>

#include "core/sync_engine/folder_lock.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

class PassLockTest : public testing::PassFixture {};

TEST_F(PassLockTest, APassBesideAnotherOfTheSameFolderEndsAtOnceAndChangesNothing) {
  write("notes.txt", "mine");
  {
    auto held = lock_synced_folder(folder_.local_path, process_);
    ASSERT_TRUE(held) << fmt_sync_error(held.error());
    ASSERT_TRUE(server_.clear_log());
    auto busy = run_sync_pass(*session_, folder_, control_, nullptr, env());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text, kFolderBusyText);
    EXPECT_EQ(server_.log().size(), 0u) << server_.log().dump();
    EXPECT_FALSE(std::filesystem::exists(folder_.state_path));
    EXPECT_FALSE(web().contains("notes.txt"));
  }
  pass();
  EXPECT_EQ(web_contents("notes.txt"), "mine");
}

}  // namespace
}  // namespace vandu
