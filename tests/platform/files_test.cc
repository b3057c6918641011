/*
 * Tries out reading, atomic replacement, in-place writing and appending of private files, with a
 * fresh temporary folder for each test. The tests plant files, links, folders or a pipe where the
 * functions will meet them, then compare contents, modes and leftovers, and tell failures apart by
 * their errno code.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using vandu::testing::mode_of;
using vandu::testing::slurp;

using testing::TempFolder;

void plant(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class FilesTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::filesystem::path target_ = dir_ / "settings.json";
  // Has to be the name under which the atomic write prepares its data. With any other name, the
  // checks that nothing is left behind after a first or a failed write would pass for nothing.
  std::filesystem::path tmp_ = dir_ / "settings.json.tmp";
};

TEST_F(FilesTest, AtomicWriteCreatesAPrivateFile) {
  ASSERT_TRUE(write_private_file_atomically(target_, "{\"a\":1}"));
  EXPECT_EQ(slurp(target_), "{\"a\":1}");
  EXPECT_EQ(mode_of(target_), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp_));
}

TEST_F(FilesTest, AtomicWriteReplacesTheTargetAndALeftover) {
  plant(target_, "old contents that are longer than the new ones");
  // Longer than the new contents on purpose: reusing this file without emptying it would give
  // "newf-written leftover".
  plant(tmp_, "half-written leftover");
  ASSERT_TRUE(write_private_file_atomically(target_, "new"));
  EXPECT_EQ(slurp(target_), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp_));
}

TEST_F(FilesTest, AtomicWriteDoesNotFollowALinkAtTheTemporaryName) {
  std::filesystem::path victim = dir_ / "victim";
  plant(victim, "precious");
  // Differs from the 0600 given to private files, so a change of mode made through the link would
  // show as well.
  chmod(victim.c_str(), 0644);
  std::filesystem::create_symlink(victim, tmp_);

  ASSERT_TRUE(write_private_file_atomically(target_, "new"));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_EQ(slurp(target_), "new");
  EXPECT_EQ(mode_of(target_), 0600u);
  EXPECT_FALSE(std::filesystem::is_symlink(target_));
  // symlink_status looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp_)));
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTheTargetAndNoTemporaryFile) {
  // The target is a folder: the rename fails even for root.
  std::filesystem::create_directory(target_);
  plant(target_ / "inside", "kept");
  auto result = write_private_file_atomically(target_, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(target_));
  EXPECT_EQ(slurp(target_ / "inside"), "kept");
  EXPECT_FALSE(std::filesystem::exists(tmp_));
}

TEST_F(FilesTest, AtomicWriteIntoAMissingFolderFails) {
  auto result = write_private_file_atomically(dir_ / "missing/settings.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ENOENT);
}

TEST_F(FilesTest, AtomicWriteOfManyMegabytesRoundTrips) {
  // The odd 7 bytes keep the size from being a multiple of a round buffer size, so the last piece
  // is a partial one.
  std::string big(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    // As 31 is odd, any 256 bytes in a row hold each byte value once, zeros and line breaks
    // included.
    big[i] = static_cast<char>(i * 31 + 7);
  }
  ASSERT_TRUE(write_private_file_atomically(target_, big));
  auto back = read_file(target_);
  ASSERT_TRUE(back) << back.error().text();
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(*back == big);
}

TEST_F(FilesTest, InPlaceWriteCreatesPrivateAndTruncates) {
  std::filesystem::path device = dir_ / "device.dat";
  ASSERT_TRUE(write_private_file_in_place(device, "a much longer first version"));
  EXPECT_EQ(mode_of(device), 0600u);
  // Shorter than the first version, so a missing truncation would leave its tail in the file.
  ASSERT_TRUE(write_private_file_in_place(device, "short"));
  EXPECT_EQ(slurp(device), "short");
}

TEST_F(FilesTest, AppendCreatesPrivateAndAppends) {
  std::filesystem::path log = dir_ / "syncd.log";
  ASSERT_TRUE(append_private_file(log, "one\n"));
  EXPECT_EQ(mode_of(log), 0600u);
  ASSERT_TRUE(append_private_file(log, "two\n"));
  EXPECT_EQ(slurp(log), "one\ntwo\n");
}

TEST_F(FilesTest, InPlaceWriteAndAppendRefuseALink) {
  std::filesystem::path victim = dir_ / "victim";
  plant(victim, "precious");
  std::filesystem::create_symlink(victim, target_);

  auto written = write_private_file_in_place(target_, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ELOOP);
  auto appended = append_private_file(target_, "x");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().code, ELOOP);
  EXPECT_EQ(slurp(victim), "precious");
}

TEST_F(FilesTest, ReadFileErrors) {
  auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  auto folder = read_file(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);

  // A named pipe without a writer must not hang the reader.
  std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_file(fifo);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().code, EINVAL);
}

TEST_F(FilesTest, ReadFileReturnsEmptyAndBinaryContents) {
  plant(target_, "");
  EXPECT_EQ(read_file(target_).value(), "");
  // The length is given because the literal alone would end at its first zero byte.
  std::string binary("a\0b\0c", 5);
  plant(target_, binary);
  EXPECT_EQ(read_file(target_).value(), binary);
}

}  // namespace
}  // namespace vandu::platform
