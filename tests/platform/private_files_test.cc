// The platform pieces that the state file and the remote cache rely on: the atomic write with a
// temporary name of the caller's choosing, the rename that moves a damaged file aside, and the
// creation of a folder with its parents.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/folders.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using vandu::testing::mode_of;
using vandu::testing::slurp;

using testing::TempFolder;

TEST(PrivateFilesTest, AtomicWriteWithANamedTemporaryFile) {
  TempFolder dir;
  const auto target = dir / "f.remote.json";
  const auto tmp = dir / "f.remote.tmp";
  std::ofstream(target) << "old";
  const auto victim = dir / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, tmp);

  ASSERT_TRUE(write_private_file_atomically(target, tmp, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  EXPECT_EQ(slurp(victim), "precious");

  // A target that cannot be replaced leaves no temporary file behind.
  std::filesystem::remove(target);
  std::filesystem::create_directories(target / "inside");
  EXPECT_FALSE(write_private_file_atomically(target, tmp, "new"));
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(PrivateFilesTest, RenameReplacesTheTargetAndReportsAMissingSource) {
  TempFolder dir;
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  ASSERT_TRUE(rename_file(dir / "a", dir / "b"));
  EXPECT_EQ(slurp(dir / "b"), "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  auto missing = rename_file(dir / "a", dir / "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(PrivateFilesTest, CreateFoldersMakesPrivateParentsAndRefusesAFileOnTheWay) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir / "x" / "y" / "z"));
  EXPECT_EQ(mode_of(dir / "x"), 0700u);
  EXPECT_EQ(mode_of(dir / "x" / "y" / "z"), 0700u);
  EXPECT_TRUE(create_folders(dir / "x" / "y"));
  std::ofstream(dir / "file") << "";
  auto refused = create_folders(dir / "file" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENOTDIR);
}

}  // namespace
}  // namespace vandu::platform
