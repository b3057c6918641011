#include "platform/disk_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using testing::TempFolder;

std::uint64_t available_bytes(const std::filesystem::path& folder) {
  struct statvfs fs {};
  EXPECT_EQ(statvfs(folder.c_str(), &fs), 0) << folder;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Others write to the same disk while the test runs; the figure may move a little between two
// questions, never by the blocks kept for the system or by another file system's size.
void expect_about(std::optional<std::uint64_t> got, std::uint64_t expected,
                  const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  const std::uint64_t slack = std::uint64_t{256} << 20;
  const std::uint64_t difference = *got > expected ? *got - expected : expected - *got;
  EXPECT_LE(difference, slack) << what << ": " << *got << " against " << expected;
}

TEST(DiskSpaceTest, TheBytesAvailableToTheUserOnThePathsFileSystem) {
  TempFolder dir;
  std::ofstream(dir / "file") << "x";
  const std::uint64_t here = available_bytes(dir.path());
  expect_about(disk_free_space(dir.path()), here, "the folder");
  expect_about(disk_free_space(dir / "file"), here, "a file in it");
  // A download's folder may not exist yet: its nearest existing parent answers.
  expect_about(disk_free_space(dir / "missing/deeper/new.bin"), here, "a missing path");
  expect_about(disk_free_space(dir / "file/under-a-file"), here, "a path under a file");
  if (std::filesystem::is_directory("/dev/shm")) {
    expect_about(disk_free_space("/dev/shm/missing"), available_bytes("/dev/shm"),
                 "another file system");
  }
}

TEST(DiskSpaceTest, NoPathHasNoAnswer) {
  EXPECT_EQ(disk_free_space(""), std::nullopt);
}

}  // namespace
}  // namespace vandu::platform
