// The exclusive lock file: one holder at a time, released with its object, and never taken
// through a link or on something that is not a plain file.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  TempFolder temp;
  const fs::path path = temp / "a.lock";
  auto first = FileLock::try_lock(path);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(vandu::testing::mode_of(path), 0600u);

  auto second = FileLock::try_lock(path);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->has_value());
  // Another name is another lock.
  auto other = FileLock::try_lock(temp / "b.lock");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->has_value());

  first->reset();
  auto third = FileLock::try_lock(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
  EXPECT_TRUE(fs::exists(path));
}

TEST(FileLock, ALinkAFolderOrAPipeIsRefused) {
  TempFolder temp;
  std::ofstream(temp / "target") << "x";
  fs::create_symlink(temp / "target", temp / "link.lock");
  fs::create_symlink(temp / "nowhere", temp / "dangling.lock");
  fs::create_directory(temp / "folder.lock");
  ASSERT_EQ(::mkfifo((temp / "pipe.lock").c_str(), 0600), 0);
  const std::map<std::string, int> refused = {{"link.lock", ELOOP},
                                              {"dangling.lock", ELOOP},
                                              {"folder.lock", EISDIR},
                                              {"pipe.lock", EINVAL}};
  for (const auto& [name, code] : refused) {
    SCOPED_TRACE(name);
    auto lock = FileLock::try_lock(temp / name);  // the pipe must not wait for a writer
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, code);
  }
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
}

}  // namespace
}  // namespace vandu::platform
