// Passes whose disk fails them or whose process stops between two steps: whatever is left on the
// disk, the next pass brings both sides into step and loses nothing, keeps no conflicted copy of
// what was already transferred and makes no second copy on the web.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/remote_cache.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/file_probe.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;

class PassFaultsTest : public testing::PassFixture {
 protected:
  // Both sides in step, then changed on both: one file new on each side, one changed here, one
  // removed here and one removed on the web.
  void SetUp() override {
    PassFixture::SetUp();
    write("changed here.txt", "v1");
    write("removed here.txt", "doomed here");
    web_file("removed there.txt", "doomed there");
    pass();
    state_before_ = testing::slurp(folder_.state_path);
    cache_before_ = testing::slurp(remote_cache_path(folder_.state_path));

    write("new here.txt", "made here");
    web_file("new there.txt", "made there");
    write("changed here.txt", "v2, longer than v1");
    fs::remove(local("removed here.txt"));
    web_trash("removed there.txt");
    files_ = &faults_;
  }

  // Every change has reached the other side, and nothing else is on either.
  void expect_both_sides_in_step() {
    const std::map<std::string, std::string> expected = {
        {"changed here.txt", "v2, longer than v1"},
        {"new here.txt", "made here"},
        {"new there.txt", "made there"},
    };
    std::map<std::string, std::string> here;
    for (const std::string& name : testing::names_in(folder_.local_path)) {
      here[name] = read(name);
    }
    EXPECT_EQ(here, expected);
    std::map<std::string, std::string> there;
    for (const auto& [path, entry] : web()) {
      there[std::string(path)] = web_contents(path);
    }
    EXPECT_EQ(there, expected);
  }

  // The next pass, on a sound disk, finishes the work; the one after finds nothing to do.
  void expect_the_next_pass_to_finish() {
    files_ = &platform::local_file_system();
    const SyncSummary summary = pass();
    EXPECT_EQ(summary.conflicts, 0u);
    EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
    expect_both_sides_in_step();
    expect_quiet();
  }

  FaultFileSystem faults_;
  std::string state_before_;
  std::string cache_before_;
};

TEST_F(PassFaultsTest, AStopBetweenTheStatesTemporaryFileAndItsRenameLosesNothing) {
  faults_.stop_at(
      [](const FaultFileSystem::Step& step) { return step.is_rename_of("state.json.tmp"); }, stop_);
  auto stopped = run_sync_pass(*session_, folder_, control_, nullptr, env());
  ASSERT_TRUE(faults_.stopped());
  EXPECT_FALSE(stopped);
  // The power goes too: the new state never became durable.
  faults_.crash();
  EXPECT_EQ(testing::slurp(folder_.state_path), state_before_);
  EXPECT_FALSE(fs::exists(folder_.state_path.string() + ".tmp"));
  stop_->store(false);
  expect_the_next_pass_to_finish();
}

TEST_F(PassFaultsTest, AFailedCacheWriteLeavesTheCacheAsItWas) {
  faults_.fail_appends_to("state.json.remote.tmp", EIO);
  const SyncSummary summary = pass();
  EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
  EXPECT_EQ(summary.uploaded, 2u);
  EXPECT_EQ(summary.downloaded, 1u);
  faults_.crash();
  EXPECT_EQ(testing::slurp(remote_cache_path(folder_.state_path)), cache_before_);
  EXPECT_FALSE(fs::exists(remote_cache_temp_path(folder_.state_path)));
  EXPECT_NE(testing::slurp(folder_.state_path), state_before_);
  expect_the_next_pass_to_finish();
}

TEST_F(PassFaultsTest, AFullDiskDuringTheFinalSaveLeavesTheLastStateAndLosesNothing) {
  faults_.fail_appends_to("state.json.tmp", ENOSPC);
  auto full = run_sync_pass(*session_, folder_, control_, nullptr, env());
  ASSERT_FALSE(full);
  EXPECT_EQ(fmt_sync_error(full.error()), "io error: could not save the state file " +
                                              folder_.state_path.string() +
                                              ": No space left on device (os error 28)");
  faults_.crash();
  EXPECT_EQ(testing::slurp(folder_.state_path), state_before_);
  EXPECT_FALSE(fs::exists(folder_.state_path.string() + ".tmp"));
  expect_the_next_pass_to_finish();
}

TEST_F(PassFaultsTest, APassThatChangesNothingWritesNothing) {
  pass();
  pass();  // takes the first one's uploads from the feed into the cache
  const std::size_t before = faults_.steps().size();
  const std::string state = testing::slurp(folder_.state_path);
  const SyncSummary summary = pass();
  EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
  const std::vector<FaultFileSystem::Step> steps = faults_.steps();
  for (std::size_t i = before; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].kind, FaultFileSystem::Step::Kind::CreateFolders) << steps[i].path;
  }
  EXPECT_EQ(testing::slurp(folder_.state_path), state);
}

}  // namespace
}  // namespace vandu
