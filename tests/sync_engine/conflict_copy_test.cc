/*
 * Checks how a clashing local file gets its conflicted-copy name and is moved to it. The seconds
 * of a clock become a UTC stamp, stamp and device name go in before the extension, and a number is
 * added when the name is taken. The string steps are tested with fixed values, the search for a
 * free name and the move in a real temporary folder opened as a sync root.
 */
#include "core/sync_engine/conflict_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

// 2024-03-05 07:08:09 UTC.
constexpr std::int64_t kWhen = 1709622489;

TEST(ConflictCopyName, TimeStampIsUtcWithHyphens) {
  EXPECT_EQ(conflict_time_stamp(kWhen), "2024-03-05 07-08-09");
  EXPECT_EQ(conflict_time_stamp(0), "1970-01-01 00-00-00");
}

// The extension starts at the last dot of the last segment: "archive.tar.gz" splits before ".gz",
// ".env" has an empty stem, and the dot in the folder "a.b" does not count. The number goes before
// the extension as well.
TEST(ConflictCopyName, CandidatesByNameShape) {
  struct Case {
    const char* relative;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"docs/notes.txt", "docs/notes (conflicted copy PC1 2024-03-05 07-08-09).txt",
       "docs/notes (conflicted copy PC1 2024-03-05 07-08-09) 2.txt"},
      {".env", " (conflicted copy PC1 2024-03-05 07-08-09).env",
       " (conflicted copy PC1 2024-03-05 07-08-09) 2.env"},
      {"README", "README (conflicted copy PC1 2024-03-05 07-08-09)",
       "README (conflicted copy PC1 2024-03-05 07-08-09) 2"},
      {"a.b/README", "a.b/README (conflicted copy PC1 2024-03-05 07-08-09)",
       "a.b/README (conflicted copy PC1 2024-03-05 07-08-09) 2"},
      {"archive.tar.gz", "archive.tar (conflicted copy PC1 2024-03-05 07-08-09).gz",
       "archive.tar (conflicted copy PC1 2024-03-05 07-08-09) 2.gz"},
  };
  for (const Case& c : cases) {
    const std::string first = first_conflict_candidate(c.relative, "PC1", "2024-03-05 07-08-09");
    EXPECT_EQ(first, c.first) << c.relative;
    EXPECT_EQ(numbered_conflict_candidate(first, 2), c.second) << c.relative;
  }
}

class ConflictCopyOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "docs");
    auto root = platform::LocalSyncRoot::open(dir_.path());
    ASSERT_TRUE(root);
    root_ = std::move(*root);
  }
  // The file holds its own relative path, so a test can tell which file ended up under a new name.
  void touch(const std::string& relative) { std::ofstream(dir_.path() / relative) << relative; }

  platform::testing::TempFolder dir_;
  std::unique_ptr<platform::LocalSyncRoot> root_;
};

TEST_F(ConflictCopyOnDisk, TakesTheNextFreeName) {
  const std::string first =
      first_conflict_candidate("docs/notes.txt", "PC1", conflict_time_stamp(kWhen));
  auto name = conflict_copy_name(*root_, "docs/notes.txt", "PC1", kWhen);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, first);
  touch(first);
  // The plain name and number 2 are now taken, so the search has to arrive at 3.
  touch(numbered_conflict_candidate(first, 2));
  name = conflict_copy_name(*root_, "docs/notes.txt", "PC1", kWhen);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, numbered_conflict_candidate(first, 3));
}

TEST_F(ConflictCopyOnDisk, MoveNeverReplacesAndRefusesUnsafePaths) {
  touch("docs/notes.txt");
  platform::FakeClock clock;
  auto copy = move_to_conflict_copy(*root_, "docs/notes.txt", clock);
  ASSERT_TRUE(copy) << fmt_sync_error(copy.error());
  EXPECT_TRUE(copy->starts_with("docs/notes (conflicted copy "));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "docs/notes.txt"));
  std::ifstream moved(dir_.path() / *copy);
  std::string text;
  moved >> text;
  EXPECT_EQ(text, "docs/notes.txt");

  touch("docs/notes.txt");
  // Nothing here moves the fake clock, so the second copy meets the first one's name and has to
  // take another.
  auto second = move_to_conflict_copy(*root_, "docs/notes.txt", clock);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *copy);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / *copy));

  auto unsafe = move_to_conflict_copy(*root_, "../notes.txt", clock);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind, SyncError::Kind::State);
}

// A slash would split the name into folders, and a dot would look like the start of an extension
// in a name that has none, such as "README".
TEST_F(ConflictCopyOnDisk, DeviceNameIsOneSafeSegment) {
  const std::string device = conflict_device_name();
  EXPECT_FALSE(device.empty());
  EXPECT_EQ(device.find('/'), std::string::npos);
  EXPECT_EQ(device.find('.'), std::string::npos);
}

}  // namespace
}  // namespace vandu
