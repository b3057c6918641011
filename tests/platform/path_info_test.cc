// The platform's read-only disk questions behind the path utilities.
#include "platform/path_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

TEST(PathInfoTest, AnEntryExistsWhenItsOwnMetadataCanBeRead) {
  testing::TempFolder temp;
  std::filesystem::create_directory(temp / "dir");
  std::ofstream(temp / "file") << "x";
  ASSERT_EQ(symlink((temp / "nowhere").c_str(), (temp / "dangling").c_str()), 0);

  // The answer is a plain bool, so the reason for a failed lookup is lost: a missing name, a file
  // used as a folder and an empty path all read as false.
  EXPECT_TRUE(path_entry_exists(temp / "dir"));
  EXPECT_TRUE(path_entry_exists(temp / "file"));
  EXPECT_TRUE(path_entry_exists(temp / "dangling"));  // the link itself, not its target
  EXPECT_FALSE(path_entry_exists(temp / "missing"));
  EXPECT_FALSE(path_entry_exists(temp / "file" / "below"));  // ENOTDIR
  EXPECT_FALSE(path_entry_exists(""));
}

TEST(PathInfoTest, ResolvingFollowsLinksAndFailsForMissingPaths) {
  testing::TempFolder temp;
  std::filesystem::create_directory(temp / "real");
  ASSERT_EQ(symlink((temp / "real").c_str(), (temp / "link").c_str()), 0);
  // The expected path is made canonical too, because the temporary folder may itself lie behind a
  // link.
  const std::filesystem::path real = std::filesystem::canonical(temp / "real");

  // Traced step by step: "link" leads to "real", "." stays there, ".." goes up to the temporary
  // folder, and "link" leads to "real" again.
  auto resolved = resolve_path(temp / "link" / "." / ".." / "link");
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(*resolved, real);

  auto missing = resolve_path(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace vandu::platform
