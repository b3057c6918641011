// A file replaced crash-safely is, after the process stops at any step of the replacement and the
// power goes, either the old file or the new one, whole, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using vandu::testing::FaultFileSystem;
using vandu::testing::slurp;

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(target_, std::ios::binary) << "old contents"; }

  // The steps of one replacement with nothing in its way.
  std::vector<FaultFileSystem::Step> steps_of_a_replacement() {
    FaultFileSystem files;
    EXPECT_TRUE(write_private_file_atomically(files, target_, tmp_, "new contents"));
    std::ofstream(target_, std::ios::binary | std::ios::trunc) << "old contents";
    return files.steps();
  }

  testing::TempFolder dir_;
  std::filesystem::path target_ = dir_ / "state.json";
  std::filesystem::path tmp_ = dir_ / "state.json.tmp";
};

TEST_F(CrashSafetyTest, AStopAtAnyStepLeavesTheOldFileWholeAfterAPowerLoss) {
  const std::vector<FaultFileSystem::Step> steps = steps_of_a_replacement();
  ASSERT_EQ(steps.size(), 6u);  // remove the leftover, create, append, sync, rename, sync folder
  for (std::size_t stop = 0; stop < steps.size(); ++stop) {
    SCOPED_TRACE(stop);
    FaultFileSystem files;
    std::size_t seen = 0;
    files.stop_at([&](const FaultFileSystem::Step&) { return seen++ == stop; });
    EXPECT_FALSE(write_private_file_atomically(files, target_, tmp_, "new contents"));
    files.crash();
    EXPECT_EQ(slurp(target_), "old contents");
    EXPECT_FALSE(std::filesystem::exists(tmp_));
  }
}

TEST_F(CrashSafetyTest, AFinishedReplacementSurvivesAPowerLoss) {
  FaultFileSystem files;
  ASSERT_TRUE(write_private_file_atomically(files, target_, tmp_, "new contents"));
  files.crash();
  EXPECT_EQ(slurp(target_), "new contents");
  EXPECT_FALSE(std::filesystem::exists(tmp_));
}

TEST_F(CrashSafetyTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  for (const int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    FaultFileSystem files;
    files.fail_append(1, error);
    auto written = write_private_file_atomically(files, target_, tmp_, "new contents");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, error);
    files.crash();
    EXPECT_EQ(slurp(target_), "old contents");
    EXPECT_FALSE(std::filesystem::exists(tmp_));
  }
}

TEST_F(CrashSafetyTest, WhatWasNotSyncedIsLostInAPowerLoss) {
  // The model itself: contents count once synced, names once their folder is.
  FaultFileSystem files;
  auto file = files.create_private_file(dir_ / "fresh");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("written"));
  ASSERT_TRUE((*file)->sync());
  ASSERT_TRUE((*file)->append(", then more"));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE(files.sync_folder(dir_.path()));
  ASSERT_TRUE(files.rename(dir_ / "fresh", dir_ / "moved"));
  files.crash();
  EXPECT_EQ(slurp(dir_ / "fresh"), "written");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "moved"));
}

}  // namespace
}  // namespace vandu::platform
