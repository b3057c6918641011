#include "syncd/recycle_bin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

TEST(RecycleBinTest, ItemGoesToTheTrash) {
  const platform::testing::TempFolder folder;
  std::ofstream(folder / "notes.txt") << "x";
  ASSERT_TRUE(move_to_recycle_bin(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(fs::path(getenv("XDG_DATA_HOME")) / "Trash/files/notes.txt"));
}

TEST(RecycleBinTest, RefusalNamesThePathAndTheReason) {
  const platform::testing::TempFolder folder;
  const fs::path missing = folder / "gone.txt";
  auto moved = move_to_recycle_bin(missing);
  ASSERT_FALSE(moved);
  const std::string text = moved.error().text();
  const std::string start = "the Trash refused " + missing.string() + " (";
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_TRUE(text.ends_with(")")) << text;
  EXPECT_GT(text.size(), start.size() + 1);
}

}  // namespace
}  // namespace vandu
