// Two devices of one account, each with its own synced folder and last-synced state, changing
// the same items between their passes, in both orders. What one device removed or replaced
// reaches the other, and an edit made on one side is never lost to a removal made on the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/sync_engine/sync_pass.h"
#include "tests/support/file_probe.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

class TwoDevicesTest : public testing::PassFixture {
 protected:
  void SetUp() override {
    PassFixture::SetUp();
    other_.local_path = synced_.path() / "Other";
    fs::create_directories(other_.local_path);
    other_.state_path = data_.path() / "other-state.json";
  }

  // The two devices: `folder_` (called X below) and `other_` (Y).
  SyncSummary pass_x() { return pass(); }
  SyncSummary pass_y() {
    auto summary = run_sync_pass(*session_, other_, control_, nullptr, env());
    EXPECT_TRUE(summary) << fmt_sync_error(summary.error());
    return summary ? std::move(*summary) : SyncSummary{};
  }
  fs::path on_y(const std::string& path) { return other_.local_path / path; }
  std::string read_y(const std::string& path) {
    return fs::exists(on_y(path)) ? testing::slurp(on_y(path)) : "<missing>";
  }
  void write_y(const std::string& path, const std::string& contents) {
    fs::create_directories(on_y(path).parent_path());
    std::ofstream(on_y(path), std::ios::binary | std::ios::trunc) << contents;
  }

  // F holds f.txt and g.txt; six files beside it keep the mass-deletion guard out of the way.
  void both_hold_a_folder() {
    write("F/f.txt", "first");
    write("F/g.txt", "untouched");
    for (int i = 0; i < 6; ++i) {
      write("top" + std::to_string(i), "beside");
    }
    pass_x();
    pass_y();
    ASSERT_EQ(read_y("F/f.txt"), "first");
  }

  // Every side holds what `expected` says at `path`.
  void expect_everywhere(const std::string& path, const std::string& expected) {
    EXPECT_EQ(read(path), expected) << "on X";
    EXPECT_EQ(read_y(path), expected) << "on Y";
    EXPECT_EQ(web_contents(path), expected == "<missing>" ? "<not on the web>" : expected)
        << "on the web";
  }

  // Both devices pass until neither has anything left to do.
  void settle_both() {
    for (int round = 0; round < 3; ++round) {
      pass_x();
      pass_y();
    }
  }

  SyncFolder other_;
};

// Y removes F while X edits F/f.txt; X syncs first, then Y.
TEST_F(TwoDevicesTest, AnEditOnTheWebBelowAFolderRemovedHereKeepsThatFile) {
  both_hold_a_folder();
  fs::remove_all(on_y("F"));
  write("F/f.txt", "edited on X");
  pass_x();
  ASSERT_EQ(web_contents("F/f.txt"), "edited on X");

  const SyncSummary y = pass_y();
  EXPECT_EQ(read_y("F/f.txt"), "edited on X");
  EXPECT_FALSE(fs::exists(on_y("F/g.txt")));
  EXPECT_EQ(y.trashed_remote, 1u);  // g.txt alone

  settle_both();
  expect_everywhere("F/f.txt", "edited on X");
  expect_everywhere("F/g.txt", "<missing>");
}

// The same two changes with Y syncing its removal first: X finds F gone from the web while it
// holds an edit below it.
TEST_F(TwoDevicesTest, AnEditHereBelowAFolderRemovedOnTheWebIsSentAgain) {
  both_hold_a_folder();
  fs::remove_all(on_y("F"));
  pass_y();
  ASSERT_EQ(web_contents("F/f.txt"), "<not on the web>");

  write("F/f.txt", "edited on X");
  pass_x();
  EXPECT_EQ(web_contents("F/f.txt"), "edited on X");
  EXPECT_FALSE(fs::exists(local("F/g.txt")));

  settle_both();
  expect_everywhere("F/f.txt", "edited on X");
  expect_everywhere("F/g.txt", "<missing>");
}

// A new file put on the web below a folder removed here keeps it too.
TEST_F(TwoDevicesTest, ANewFileOnTheWebBelowAFolderRemovedHereKeepsThatFile) {
  both_hold_a_folder();
  fs::remove_all(on_y("F"));
  write("F/Deep/new.txt", "new on X");
  pass_x();

  pass_y();
  EXPECT_EQ(read_y("F/Deep/new.txt"), "new on X");
  settle_both();
  expect_everywhere("F/Deep/new.txt", "new on X");
  expect_everywhere("F/f.txt", "<missing>");
  expect_everywhere("F/g.txt", "<missing>");
}

// A folder replaced by a file (and a file by a folder) on one device, with the other side
// unchanged, is a change like any other: no conflicted copy, and nothing old comes back.
TEST_F(TwoDevicesTest, AReplacementOnOneSideOnlyTravelsAsAChange) {
  both_hold_a_folder();
  write("h.txt", "a file for now");
  pass_x();
  pass_y();

  fs::remove_all(local("F"));
  write("F", "a file now");
  fs::remove(local("h.txt"));
  write("h.txt/inside.txt", "a folder now");
  const SyncSummary x = pass_x();
  EXPECT_EQ(x.conflicts, 0u);
  EXPECT_EQ(web_contents("F"), "a file now");
  EXPECT_EQ(web_contents("h.txt/inside.txt"), "a folder now");

  const SyncSummary y = pass_y();
  EXPECT_EQ(y.conflicts, 0u);
  settle_both();
  expect_everywhere("F", "a file now");
  expect_everywhere("F/f.txt", "<missing>");
  expect_everywhere("h.txt/inside.txt", "a folder now");
  for (const fs::path& root : {folder_.local_path, other_.local_path}) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      EXPECT_EQ(item.path().filename().string().find("conflicted copy"), std::string::npos)
          << item.path();
    }
  }
}

// A replacement whose first step fails leaves everything below it for a later pass: nothing is
// sent beside the web's old item under the same name.
TEST_F(TwoDevicesTest, AReplacementThatCannotTrashTheOldItemSendsNothingBelowIt) {
  write("F", "a file for now");
  pass_x();
  fs::remove(local("F"));
  write("F/inside.txt", "a folder now");
  ASSERT_TRUE(server_.add_fault(
      {{"method", "POST"}, {"path", "/api/v1/nodes/trash"}, {"status", 503}, {"times", -1}}));
  const SyncSummary failed = pass_x();
  EXPECT_EQ(failed.errors.size(), 1u);
  RemoteTree tree = web();
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(web_contents("F"), "a file for now");

  ASSERT_TRUE(server_.clear_faults());
  pass_x();
  EXPECT_EQ(web_contents("F/inside.txt"), "a folder now");
  expect_quiet();
}

// Where both sides changed, the clash still keeps both.
TEST_F(TwoDevicesTest, AReplacementWhileTheOtherSideChangedKeepsBoth) {
  both_hold_a_folder();
  fs::remove_all(local("F"));
  write("F", "a file now");
  write_y("F/f.txt", "edited on Y");
  pass_y();
  const SyncSummary x = pass_x();
  EXPECT_EQ(x.conflicts, 1u);
  EXPECT_EQ(read("F/f.txt"), "edited on Y");
  settle_both();
  expect_everywhere("F/f.txt", "edited on Y");
}

}  // namespace
}  // namespace vandu
