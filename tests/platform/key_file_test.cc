// Key files: created once and exclusively, read only while they are this user's alone.
#include "platform/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using testing::TempFolder;
using vandu::testing::mode_of;
using vandu::testing::slurp;

TEST(KeyFile, IsCreatedPrivateAndOnlyOnce) {
  TempFolder dir;
  // The mode and owner checks in read_key_file pass for a file fresh from create_key_file, so the
  // two functions can be used one after the other with no chmod between.
  ASSERT_TRUE(create_key_file(dir / "k", "0123"));
  EXPECT_EQ(mode_of(dir / "k"), 0600u);
  EXPECT_EQ(read_key_file(dir / "k", getuid(), 64), "0123");
  // The last argument caps how much is read. Of the four bytes "0123", a limit of 2 gives "01": a
  // shortened result and not an error.
  EXPECT_EQ(read_key_file(dir / "k", getuid(), 2), "01");
  EXPECT_EQ(create_key_file(dir / "k", "other").error().code, EEXIST);
  EXPECT_EQ(slurp(dir / "k"), "0123");

  // A link already occupies the name, so exclusive creation fails with EEXIST and does not follow
  // it. The unchanged text of the victim shows that nothing was written through the link.
  std::ofstream(dir / "victim") << "precious";
  std::filesystem::create_symlink(dir / "victim", dir / "link");
  EXPECT_EQ(create_key_file(dir / "link", "key").error().code, EEXIST);
  EXPECT_EQ(slurp(dir / "victim"), "precious");
  EXPECT_EQ(read_key_file(dir / "missing", getuid(), 64).error().code, ENOENT);
}

TEST(KeyFile, IsReadOnlyWhileItIsThisUsersAlone) {
  TempFolder dir;
  ASSERT_TRUE(create_key_file(dir / "k", "key"));
  std::filesystem::create_symlink(dir / "k", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    unsigned uid;
    const char* reason;
  };
  // The link points to a key that would be accepted under its own name, so only the link can be
  // the reason. For the last case the file stays ours and the expected owner is changed, which
  // needs no second account.
  const Case cases[] = {
      {dir / "link", getuid(), "it is a symbolic link"},
      {dir / "folder", getuid(), "it is not a regular file"},
      {dir / "k", getuid() + 1, "it belongs to another user"},
  };
  for (const auto& c : cases) {
    auto read = read_key_file(c.path, c.uid, 64);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().code, EPERM);
    // The three cases share EPERM, so only the text tells which check refused the path.
    EXPECT_NE(read.error().text().find(c.reason), std::string::npos) << read.error().text();
    EXPECT_NE(read.error().text().find(c.path.string()), std::string::npos);
  }
  // 0640 adds group read to 0600. This comes after the loop because the cases there rely on a key
  // that is still private.
  ASSERT_EQ(chmod((dir / "k").c_str(), 0640), 0);
  auto open_to_group = read_key_file(dir / "k", getuid(), 64);
  ASSERT_FALSE(open_to_group);
  EXPECT_NE(open_to_group.error().text().find("others can access it"), std::string::npos);
}

}  // namespace
}  // namespace vandu::platform
