// `.vanduignore` written, read and removed in a real folder through the folder's root handle,
// and the engine's own pass over the same folder: what the engine leaves out of its scan under
// the saved file is what the tester said of every path.
#include "ui/ignore_file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/local_scan.h"
#include "platform/sync_root.h"
#include "tests/support/temp_folder.h"
#include "ui/ignore_file.h"
#include "ui/ignore_tester.h"

namespace vandu::ui {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class IgnoreFileStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / ".vanduignore"; }
  fs::path temp_file() const { return folder_ / ".vanduignore.tmp"; }
  platform::testing::TempFolder folder_;
};

TEST_F(IgnoreFileStoreTest, WritesReplacesReadsAndRemovesTheFile) {
  ASSERT_TRUE(write_ignore_file(folder_.path(), "*.log\n"));
  EXPECT_EQ(read_text(file()), "*.log\n");
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(read_ignore_file(folder_.path()).value_or("?"), "*.log\n");

  // A leftover temporary file and a read-only rules file are both replaced; the file keeps its
  // permissions.
  write_text(temp_file(), "half a rule");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(write_ignore_file(folder_.path(), "*.bak\n"));
  EXPECT_EQ(read_text(file()), "*.bak\n");
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::group_read);

  ASSERT_TRUE(remove_ignore_file(folder_.path()));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(remove_ignore_file(folder_.path()));  // already gone
  const auto missing = read_ignore_file(folder_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(IgnoreFileStoreTest, ALinkIsNeverFollowedNorReplaced) {
  const fs::path outside = folder_ / "outside.txt";
  write_text(outside, "not rules");
  const fs::path synced = folder_ / "synced";
  fs::create_directory(synced);
  fs::create_symlink(outside, synced / ".vanduignore");

  const auto written = write_ignore_file(synced, "*.log\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), ".vanduignore is a link, which the window does not follow");
  EXPECT_FALSE(remove_ignore_file(synced));
  EXPECT_FALSE(read_ignore_file(synced));
  EXPECT_EQ(read_text(outside), "not rules");
  EXPECT_TRUE(fs::is_symlink(synced / ".vanduignore"));
  EXPECT_FALSE(fs::exists(synced / ".vanduignore.tmp"));

  // A temporary name that is a link is removed as a name, never written through.
  fs::remove(synced / ".vanduignore");
  fs::create_symlink(outside, synced / ".vanduignore.tmp");
  ASSERT_TRUE(write_ignore_file(synced, "*.log\n"));
  EXPECT_EQ(read_text(outside), "not rules");
  EXPECT_EQ(read_text(synced / ".vanduignore"), "*.log\n");
  EXPECT_FALSE(fs::is_symlink(synced / ".vanduignore.tmp"));
}

TEST_F(IgnoreFileStoreTest, AFolderThatCannotBeOpenedIsTheError) {
  const auto written = write_ignore_file(folder_ / "not there", "*.log\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ENOENT);
  EXPECT_FALSE(remove_ignore_file(folder_ / "not there"));
  // A folder in the way of the file is not removed.
  fs::create_directory(file());
  EXPECT_FALSE(write_ignore_file(folder_.path(), "*.log\n"));
  EXPECT_FALSE(remove_ignore_file(folder_.path()));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(temp_file()));
}

TEST_F(IgnoreFileStoreTest, ThePassLeavesOutWhatTheTesterSaidOfEveryPathAndItsFolders) {
  const IgnoreChoices rules{{"logs", "dev"},
                            "Secret folder/\n/build\n*.b?k\nkeep/*/x\n# preset: video\n*.mp4"};
  ASSERT_TRUE(write_ignore_file(folder_.path(), build_ignore_file(rules)));
  // A leftover temporary file of the window is never synced either.
  write_text(temp_file(), "*");

  struct Item {
    std::string path;
    bool is_folder;
  };
  const std::vector<Item> items = {
      {"a/Secret folder/b/c.txt", false},
      {"Secret folder", true},
      {"x/Secret folder", false},
      {"build/x/y", false},
      {"a/build/x", false},
      {"z/notes.bak", false},
      {"z/notes.bk", false},
      {"keep/a/x", false},
      {"keep/a/b/x", false},
      {"keep/x", false},
      {"app/.git/objects/1", false},
      {"target", true},
      {"logs/today.log", false},
      {"films/a.mp4", false},
      {"films/a.mov", false},
      {"readme.md", false},
  };
  for (const Item& item : items) {
    if (item.is_folder) {
      fs::create_directories(folder_ / item.path);
    } else {
      write_text(folder_ / item.path, "x");
    }
  }
  auto root = platform::LocalSyncRoot::open(folder_.path());
  ASSERT_TRUE(root);
  const std::vector<IgnoreRule> engine_rules = read_ignore_rules(**root).value();
  const auto scanned_folder = scan_local_folder(**root, "", ScanFilters{{}, engine_rules}, nullptr);
  ASSERT_TRUE(scanned_folder);
  const LocalScan& scan = scanned_folder->items;
  EXPECT_FALSE(scan.contains(".vanduignore.tmp"));

  int left_out = 0;
  for (const Item& item : items) {
    // Every folder on the way, and the item itself.
    std::vector<Item> steps;
    for (std::size_t slash = item.path.find('/'); slash != std::string::npos;
         slash = item.path.find('/', slash + 1)) {
      steps.push_back({item.path.substr(0, slash), true});
    }
    steps.push_back(item);
    for (const Item& step : steps) {
      const std::string typed = step.path + (step.is_folder ? "/" : "");
      const bool scanned = scan.contains(step.path);
      left_out += scanned ? 0 : 1;
      EXPECT_EQ(test_ignore_rules(rules, typed),
                scanned ? TesterVerdict::Syncs : TesterVerdict::LeftOut)
          << typed;
    }
  }
  EXPECT_GT(left_out, 10);
}

}  // namespace
}  // namespace vandu::ui
