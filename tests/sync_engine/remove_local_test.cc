// Local removals on real folders: only items that the pass calls removable go, deepest first;
// anything else keeps its folder; links are removed as names and never followed; the Recycle
// Bin function gets the full path and its refusal leaves the item where it is.
#include "core/sync_engine/remove_local.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "tests/support/file_probe.h"
#include "tests/support/forwarding_root.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using platform::FolderEntry;
using platform::ItemKind;
using platform::OsError;

// The real root, with a failing listing or removal for chosen paths.
class FaultyRoot : public testing::ForwardingRoot {
 public:
  explicit FaultyRoot(platform::SyncRoot& real) : ForwardingRoot(real) {}

  // Paths are matched exactly, so "f/bad" fails the listing of that folder but not of "f". Both
  // sets start empty, and then each call goes to the real root.
  std::set<std::string> failing_listings;
  std::set<std::string> failing_removals;

  // The failure comes before the real listing starts, so the callback gets no entries at all. It
  // stands for a folder that cannot be read, not for a listing that breaks off halfway.
  std::expected<void, OsError> list_folder(
      std::string_view relative, const std::function<void(FolderEntry&&)>& each) override {
    if (failing_listings.contains(std::string(relative))) {
      return std::unexpected(OsError::from_errno(EIO));
    }
    return real_.list_folder(relative, each);
  }
  // The chosen path fails before the disk is touched, so the item must still be there afterwards.
  std::expected<void, OsError> remove_file(std::string_view r) override {
    if (failing_removals.contains(std::string(r))) {
      return std::unexpected(OsError::from_errno(EACCES));
    }
    return real_.remove_file(r);
  }
};

// Each test gets a new fixture, so both folders and all recorded calls start empty. A test creates
// files, names in removable_ what may go, calls remove() and then looks at the disk, at asked_ and
// at trashed_.
class RemoveLocalTest : public ::testing::Test {
 protected:
  // real_ has to be filled before root_, which is built on a reference to it. If the folder cannot
  // be opened, the fatal assertion ends the setup and the test body is not run.
  void SetUp() override {
    auto root = platform::LocalSyncRoot::open(local_.path());
    ASSERT_TRUE(root);
    real_ = std::move(*root);
    root_ = std::make_unique<FaultyRoot>(*real_);
    folder_.local_path = local_.path();
    // The link tests read this text again to show that nothing behind a link was changed.
    std::ofstream(outside_ / "target.txt") << "outside";
  }

  void write(const std::string& relative) {
    fs::create_directories((local_ / relative).parent_path());
    std::ofstream(local_ / relative) << relative;
  }
  // The status is that of the name itself, so a link counts as present even when its target is
  // gone. A check that follows links would miss a link left behind.
  bool exists(const std::string& relative) {
    return fs::symlink_status(local_ / relative).type() != fs::file_type::not_found;
  }

  std::expected<Removal, SyncError> remove(const std::string& relative, ItemType type) {
    return remove_local(folder_, *root_, relative, type,
                        [this](std::string_view path, const platform::ItemMetadata& now) {
                          // The question is noted before the answer is given, so asked_ also holds
                          // items that were refused.
                          asked_[std::string(path)] = now.kind;
                          return removable_.contains(std::string(path));
                        });
  }

  // A Recycle Bin that records what it is handed and moves nothing.
  void use_recycle_bin(std::optional<int> refusal = std::nullopt) {
    // The refusal is captured by value because the function runs after use_recycle_bin has
    // returned. The path is recorded before the refusal, so a refused item still counts in
    // trashed_.
    folder_.trash_local = [this, refusal](const fs::path& path) -> std::expected<void, OsError> {
      trashed_.push_back(path);
      if (refusal) {
        return std::unexpected(OsError::from_errno(*refusal));
      }
      return {};
    };
  }

  platform::testing::TempFolder local_;
  platform::testing::TempFolder outside_;
  std::unique_ptr<platform::LocalSyncRoot> real_;
  // Declared after real_, so it is destroyed first and never outlives the root it refers to.
  std::unique_ptr<FaultyRoot> root_;
  SyncFolder folder_;
  std::set<std::string> removable_;
  std::map<std::string, ItemKind> asked_;
  std::vector<fs::path> trashed_;
};

// An item that is already gone is a success with its own result, whichever type the pass expected.
TEST_F(RemoveLocalTest, NothingThereIsNoError) {
  for (const ItemType type : {ItemType::File, ItemType::Folder}) {
    auto removed = remove("missing", type);
    ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
    EXPECT_EQ(*removed, Removal::NothingThere);
  }
  write("file.txt");
  // The parent here is a plain file, for which the system may report another error than for a
  // missing name. Both have to end as NothingThere.
  auto below_a_file = remove("file.txt/missing", ItemType::File);
  ASSERT_TRUE(below_a_file) << fmt_sync_error(below_a_file.error());
  EXPECT_EQ(*below_a_file, Removal::NothingThere);
}

// removable_ stays empty, so removing a single file does not depend on the callback's answer.
TEST_F(RemoveLocalTest, AFileIsRemovedByItself) {
  write("a/file.txt");
  write("a/other.txt");
  auto removed = remove("a/file.txt", ItemType::File);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::Removed);
  EXPECT_FALSE(exists("a/file.txt"));
  EXPECT_TRUE(exists("a/other.txt"));
}

TEST_F(RemoveLocalTest, TheRecycleBinGetsTheFullPathAndItsRefusalLeavesTheFile) {
  write("a/file.txt");
  use_recycle_bin();
  auto removed = remove("a/file.txt", ItemType::File);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::Removed);
  ASSERT_EQ(trashed_.size(), 1u);
  EXPECT_EQ(trashed_[0], local_ / "a/file.txt");

  trashed_.clear();
  // The first bin only recorded the path, so the file is still there for this second attempt.
  use_recycle_bin(EACCES);
  auto refused = remove("a/file.txt", ItemType::File);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncError::Kind::Io);
  EXPECT_EQ(refused.error().io.code, EACCES);
  EXPECT_EQ(trashed_.size(), 1u);
  EXPECT_TRUE(exists("a/file.txt"));  // nothing deleted in the Recycle Bin's place
}

TEST_F(RemoveLocalTest, AFolderOfRemovableItemsGoesDeepestFirst) {
  write("f/x.txt");
  write("f/sub/y.txt");
  fs::create_directories(local_ / "f/sub/empty");
  // "f" itself is not in the set and still goes: the callback is asked about the items inside, not
  // about the folder named in the call.
  removable_ = {"f/x.txt", "f/sub", "f/sub/y.txt", "f/sub/empty"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::Removed);
  EXPECT_FALSE(exists("f"));
  // The four questions are the four items below "f". The count is checked before the lookup with
  // [], which would add an entry for a missing key.
  EXPECT_EQ(asked_.size(), 4u);
  EXPECT_EQ(asked_["f/sub"], ItemKind::Folder);
}

TEST_F(RemoveLocalTest, AnItemThatMayNotGoKeepsItsFolders) {
  write("f/old.txt");
  write("f/sub/gone.txt");
  write("f/sub/new.txt");
  write("f/other/z.txt");
  // Only f/sub/new.txt is left out. It keeps f/sub, although that folder may go, and f/sub in turn
  // keeps "f". The siblings are still removed, and f/other goes once it is empty.
  removable_ = {"f/old.txt", "f/sub", "f/sub/gone.txt", "f/other", "f/other/z.txt"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::KeptFolder);
  EXPECT_TRUE(exists("f/sub/new.txt"));
  EXPECT_FALSE(exists("f/old.txt"));
  EXPECT_FALSE(exists("f/sub/gone.txt"));
  EXPECT_FALSE(exists("f/other"));
}

TEST_F(RemoveLocalTest, AFolderThatMayNotGoIsNotEntered) {
  write("f/ignored/inside.txt");
  // The file inside may go but its folder may not. The folder's answer decides, so the file is
  // never asked about.
  removable_ = {"f/ignored/inside.txt"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::KeptFolder);
  EXPECT_TRUE(exists("f/ignored/inside.txt"));
  EXPECT_FALSE(asked_.contains("f/ignored/inside.txt"));
}

TEST_F(RemoveLocalTest, AnUnlistableFolderIsKeptWhole) {
  write("f/a.txt");
  write("f/bad/b.txt");
  // Everything may go, so the failed listing is the only reason for keeping f/bad. It ends as
  // KeptFolder and not as an error, and f/a.txt still goes.
  removable_ = {"f/a.txt", "f/bad", "f/bad/b.txt"};
  root_->failing_listings = {"f/bad"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::KeptFolder);
  EXPECT_FALSE(exists("f/a.txt"));
  EXPECT_TRUE(exists("f/bad/b.txt"));
}

// Unlike a folder that cannot be listed, a removal that fails is reported to the caller with the
// system's code.
TEST_F(RemoveLocalTest, AFailedRemovalInsideIsAnIoError) {
  write("f/a.txt");
  removable_ = {"f/a.txt"};
  root_->failing_removals = {"f/a.txt"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, SyncError::Kind::Io);
  EXPECT_EQ(removed.error().io.code, EACCES);
  EXPECT_TRUE(exists("f/a.txt"));
}

TEST_F(RemoveLocalTest, LinksAreRemovedAsLinksAndNeverFollowed) {
  fs::create_directories(local_ / "f");
  fs::create_directory_symlink(outside_.path(), local_ / "f/to-folder");
  fs::create_symlink(outside_ / "target.txt", local_ / "f/to-file");
  // Both links may go, so following either one would reach the outside folder. The link to a
  // folder is asked about as a Symlink, not as a Folder.
  removable_ = {"f/to-folder", "f/to-file"};
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::Removed);
  EXPECT_EQ(asked_["f/to-folder"], ItemKind::Symlink);
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(testing::slurp(outside_ / "target.txt"), "outside");

  // A link the pass does not know keeps the folder.
  fs::create_directories(local_ / "g");
  fs::create_directory_symlink(outside_.path(), local_ / "g/link");
  auto kept = remove("g", ItemType::Folder);
  ASSERT_TRUE(kept) << fmt_sync_error(kept.error());
  EXPECT_EQ(*kept, Removal::KeptFolder);
  EXPECT_TRUE(exists("g/link"));
}

TEST_F(RemoveLocalTest, ALinkOnTheWayReachesNothingOutside) {
  fs::create_directory_symlink(outside_.path(), local_ / "lnk");
  // The path behind the link is named as removable, so the callback's answer cannot be what stops
  // the removal.
  removable_ = {"lnk/target.txt"};
  // The bin is in place for both calls below, so an empty trashed_ shows that no path through the
  // link was handed over.
  use_recycle_bin();

  auto through = remove("lnk/target.txt", ItemType::File);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().kind, SyncError::Kind::Io);

  // The link itself where a folder was: its listing is refused, so nothing inside is touched.
  auto as_folder = remove("lnk", ItemType::Folder);
  ASSERT_TRUE(as_folder) << fmt_sync_error(as_folder.error());
  EXPECT_EQ(*as_folder, Removal::KeptFolder);
  EXPECT_TRUE(trashed_.empty());
  EXPECT_EQ(testing::slurp(outside_ / "target.txt"), "outside");
  EXPECT_TRUE(exists("lnk"));
}

TEST_F(RemoveLocalTest, TheRecycleBinTakesAFolderOnlyWhenAllOfItMayGo) {
  write("f/a.txt");
  write("f/sub/b.txt");
  removable_ = {"f/a.txt", "f/sub", "f/sub/b.txt"};
  use_recycle_bin();
  auto removed = remove("f", ItemType::Folder);
  ASSERT_TRUE(removed) << fmt_sync_error(removed.error());
  EXPECT_EQ(*removed, Removal::Removed);
  // The bin gets one path for the whole tree, not one for each item inside.
  ASSERT_EQ(trashed_.size(), 1u);
  EXPECT_EQ(trashed_[0], local_ / "f");

  trashed_.clear();
  // This one unknown file holds back the whole folder. Without a bin the removable siblings would
  // be deleted one by one; with it they all stay.
  write("f/sub/new.txt");
  auto kept = remove("f", ItemType::Folder);
  ASSERT_TRUE(kept) << fmt_sync_error(kept.error());
  EXPECT_EQ(*kept, Removal::KeptFolder);
  EXPECT_TRUE(trashed_.empty());
  EXPECT_TRUE(exists("f/a.txt"));  // nothing is deleted outright either
  EXPECT_TRUE(exists("f/sub/b.txt"));

  // A folder where the pass saw a file is not handed over.
  auto mismatch = remove("f", ItemType::File);
  // The type on disk is compared with the one the pass expected, and a difference is an error, not
  // a kept folder.
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().io.code, EISDIR);
  EXPECT_TRUE(trashed_.empty());
}

}  // namespace
}  // namespace vandu
