// The lock of a synced folder: named after the folder itself, so that every way of naming one
// folder takes one lock, and held by one pass at a time.
#include "core/sync_engine/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, OneFolderHasOneNameHoweverItIsReached) {
  platform::testing::TempFolder temp;
  fs::create_directories(temp / "Sync");
  fs::create_directories(temp / "sync");
  fs::create_directory_symlink(temp / "Sync", temp / "link");
  const std::string name = folder_lock_name(temp / "Sync");
  EXPECT_TRUE(name.starts_with("sync-")) << name;
  EXPECT_TRUE(name.ends_with(".lock")) << name;
  EXPECT_EQ(name.size(), 5u + 16u + 5u);
  EXPECT_EQ(folder_lock_name(temp / "link"), name);
  EXPECT_EQ(folder_lock_name(temp.path() / "x" / ".." / "Sync/"), name);
  EXPECT_NE(folder_lock_name(temp / "sync"), name);
  // A folder that does not exist yet is named as it will be once it does.
  const std::string later = folder_lock_name(temp / "Later");
  fs::create_directories(temp / "Later");
  EXPECT_EQ(folder_lock_name(temp / "Later"), later);
}

TEST(FolderLock, ASecondHolderIsToldAnotherSyncIsRunning) {
  platform::testing::TempFolder temp;
  platform::FakeEnvironment env;
  env.set("XDG_RUNTIME_DIR", temp.path().string());
  fs::create_directories(temp / "Sync");
  fs::create_directory_symlink(temp / "Sync", temp / "link");
  {
    auto first = lock_synced_folder(temp / "Sync", env);
    ASSERT_TRUE(first) << fmt_sync_error(first.error());
    EXPECT_TRUE(fs::exists(temp / "vandu" / folder_lock_name(temp / "Sync")));
    auto second = lock_synced_folder(temp / "link", env);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, SyncError::Kind::State);
    EXPECT_EQ(second.error().text, "another sync of this folder is running");
    EXPECT_TRUE(lock_synced_folder(temp / "Other", env));
  }
  EXPECT_TRUE(lock_synced_folder(temp / "link", env));
}

}  // namespace
}  // namespace vandu
