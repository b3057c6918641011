// Walking a tree by descriptor: folders below are opened without following links or entering
// other mounts, and a listing tells each entry's own kind.
#include "platform/folder_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "tests/support/temp_folder.h"

namespace vandu::platform {

// The lookup by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(FolderHandle::Lookup lookup, std::ostream* out) {
  *out << (lookup == FolderHandle::Lookup::Walk ? "Walk" : "Automatic");
}

namespace {

namespace fs = std::filesystem;

// Each TEST_P below runs once for each lookup, so both ways of opening folders are held to the
// same results and the same error codes.
class FolderHandleTest : public ::testing::TestWithParam<FolderHandle::Lookup> {
 protected:
  // One link leads out of "top" and the other to a folder inside it, to show that links are
  // refused wherever they point. The pipe stands for what is neither file, folder nor link.
  FolderHandleTest() {
    fs::create_directories(temp_ / "top" / "a" / "b");
    fs::create_directories(temp_ / "outside" / "x");
    std::ofstream(temp_ / "top" / "file.txt") << "x";
    fs::create_directory_symlink(temp_ / "outside", temp_ / "top" / "link");
    fs::create_directory_symlink(temp_ / "top" / "a", temp_ / "top" / "a-link");
    ::mkfifo((temp_ / "top" / "pipe").c_str(), 0600);
  }

  testing::TempFolder temp_;
};

TEST_P(FolderHandleTest, FoldersBelowOpenOnlyWithoutLinksOrOtherMounts) {
  auto top = FolderHandle::open(temp_ / "top", GetParam());
  ASSERT_TRUE(top.has_value());
  struct Case {
    const char* relative;
    int error;  // 0: opens
  };
  // A link gives ELOOP both as the last name and on the way to a deeper one. Paths with an empty
  // or ".." part are turned down as malformed with EINVAL, even a/../a, which would lead back to
  // an existing folder.
  for (const Case& c : {
           Case{"a", 0},
           Case{"a/b", 0},
           Case{"link", ELOOP},
           Case{"link/x", ELOOP},
           Case{"a-link/b", ELOOP},
           Case{"file.txt", ENOTDIR},
           Case{"missing", ENOENT},
           Case{"", EINVAL},
           Case{"a//b", EINVAL},
           Case{"a/../a", EINVAL},
           Case{"..", EINVAL},
       }) {
    auto below = top->open_below(c.relative);
    if (c.error == 0) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(below.has_value()) << c.relative << ": " << below.error().text();
    } else {
      ASSERT_FALSE(below.has_value()) << c.relative;
      EXPECT_EQ(below.error().code, c.error) << c.relative << ": " << below.error().text();
    }
  }
}

TEST_P(FolderHandleTest, AMountPointBelowIsNotEntered) {
  // /proc is a mount of its own on every system that runs this.
  auto root = FolderHandle::open("/", GetParam());
  ASSERT_TRUE(root.has_value());
  auto proc = root->open_below("proc");
  ASSERT_FALSE(proc.has_value());
  // The code tells a mount boundary apart from a missing folder (ENOENT) or a link (ELOOP).
  EXPECT_EQ(proc.error().code, EXDEV);
}

TEST_P(FolderHandleTest, AListingTellsEachEntrysOwnKind) {
  auto top = FolderHandle::open(temp_ / "top", GetParam());
  ASSERT_TRUE(top.has_value());
  // A map, because a folder lists its entries in no fixed order. The exact comparison below also
  // shows that "." and ".." are not reported.
  std::map<std::string, EntryKind> seen;
  ASSERT_TRUE(top->list([&](std::string_view name, EntryKind kind) {
                   seen.emplace(name, kind);
                   return true;
                 })
                  .has_value());
  EXPECT_EQ(seen, (std::map<std::string, EntryKind>{{"a", EntryKind::Folder},
                                                    {"a-link", EntryKind::Link},
                                                    {"file.txt", EntryKind::File},
                                                    {"link", EntryKind::Link},
                                                    {"pipe", EntryKind::Other}}));

  int given = 0;
  // Returning false ends the listing early without making it an error: the first entry gives 1 < 2
  // and goes on, the second gives 2 < 2 and stops, with three of the five entries unseen.
  ASSERT_TRUE(top->list([&](std::string_view, EntryKind) { return ++given < 2; }).has_value());
  EXPECT_EQ(given, 2);
}

INSTANTIATE_TEST_SUITE_P(Lookups, FolderHandleTest,
                         ::testing::Values(FolderHandle::Lookup::Automatic,
                                           FolderHandle::Lookup::Walk),
                         [](const auto& info) {
                           return info.param == FolderHandle::Lookup::Walk ? "Walk" : "Automatic";
                         });

}  // namespace
}  // namespace vandu::platform
