// Which folder a path names: the same folder keeps its identity however it is reached or
// renamed, another folder under the same name has another one, a link in the folder's place is
// never followed, and the comparison copes with file systems that give no lasting numbers.
#include "platform/folder_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/folder_identity_printer.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

FolderIdentity identity_of(const fs::path& path) {
  auto identity = folder_identity(path);
  EXPECT_TRUE(identity) << path << ": " << identity.error().text();
  return identity.value_or(FolderIdentity{});
}

TEST(FolderIdentity, FollowsTheFolderNotItsName) {
  TempFolder temp;
  fs::create_directory(temp / "Sync");
  const FolderIdentity first = identity_of(temp / "Sync");
  EXPECT_NE(first.inode, 0u);
  EXPECT_EQ(identity_of(temp / "Sync"), first);

  fs::rename(temp / "Sync", temp / "Moved");
  EXPECT_TRUE(is_same_folder(first, identity_of(temp / "Moved")));
  fs::create_directory(temp / "Sync");
  EXPECT_FALSE(is_same_folder(first, identity_of(temp / "Sync")));
}

TEST(FolderIdentity, ALinkInTheFoldersPlaceIsNeverFollowed) {
  TempFolder temp;
  fs::create_directory(temp / "Real");
  std::ofstream(temp / "file") << "x";
  fs::create_directory_symlink(temp / "Real", temp / "link");
  fs::create_directory_symlink(temp / "nowhere", temp / "dangling");
  const struct {
    const char* name;
    int code;
  } refused[] = {{"link", ELOOP}, {"dangling", ELOOP}, {"file", ENOTDIR}, {"missing", ENOENT}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto identity = folder_identity(temp / c.name);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().code, c.code);
  }
  // A link on the way to the folder is followed: it names the same folder.
  EXPECT_EQ(identity_of(temp / "link" / "."), identity_of(temp / "Real"));
}

TEST(FolderIdentity, TheComparisonCopesWithFileSystemsWithoutLastingNumbers) {
  const FolderIdentity no_lasting_numbers{};  // FAT and exFAT
  const struct {
    const char* label;
    FolderIdentity recorded;
    FolderIdentity found;
    bool same;
  } cases[] = {
      {"the same folder", {12, 34}, {12, 34}, true},
      {"another inode", {12, 34}, {13, 34}, false},
      {"another file system", {12, 34}, {12, 35}, false},
      {"no file system id recorded", {12, 0}, {12, 34}, true},
      {"no file system id found", {12, 34}, {12, 0}, true},
      {"no file system id, another inode", {12, 0}, {13, 0}, false},
      {"no lasting numbers on either side", no_lasting_numbers, no_lasting_numbers, true},
      {"no lasting numbers recorded", no_lasting_numbers, {12, 34}, false},
      {"no lasting numbers found", {12, 34}, no_lasting_numbers, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_same_folder(c.recorded, c.found), c.same);
  }
}

}  // namespace
}  // namespace vandu::platform
