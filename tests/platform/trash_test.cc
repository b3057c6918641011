/*
 * Moves files, folders and links to the desktop Trash and checks both halves of the result: the
 * item under "files" and its record under "info", which must lead back to the original path. Items
 * that cannot be trashed must give an error, and on a separate tmpfs they must also stay where
 * they were. The home Trash is found through XDG_DATA_HOME, which has to be set when these tests
 * run.
 */
#include "platform/desktop/trash.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

fs::path home_trash() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
}

// The original path that the Trash's record of `name` holds, and checks the record's form.
std::string trashed_from(const std::string& name) {
  // A missing record reads as "", which does not fit the form below and so is reported as a
  // failure too.
  const std::string info = read_text(home_trash() / "info" / (name + ".trashinfo"));
  std::smatch match;
  const std::regex form(
      "\\[Trash Info\\]\nPath=([^\n]+)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  if (!std::regex_match(info, match, form)) {
    ADD_FAILURE() << "unexpected record: " << info;
    return {};
  }
  // The Path value is percent-encoded. The call returns null for a broken escape, which becomes ""
  // here; otherwise the string belongs to the caller, and g_free accepts null as well.
  char* path = g_uri_unescape_string(match[1].str().c_str(), nullptr);
  std::string decoded = path != nullptr ? path : "";
  g_free(path);
  return decoded;
}

class TrashTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

TEST_F(TrashTest, FileGoesToTheHomeTrashWithItsRecord) {
  // The space, the ü and the percent sign all need escaping in the record: "ü" is written as
  // %C3%BC and "%" as %25. The item under "files" keeps its plain name.
  const fs::path file = folder_ / "a b ü %.txt";
  write_text(file, "contents");
  ASSERT_TRUE(move_to_trash(file));
  // symlink_status looks at the name itself without following a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  EXPECT_EQ(read_text(home_trash() / "files" / "a b ü %.txt"), "contents");
  EXPECT_EQ(trashed_from("a b ü %.txt"), file.string());
}

TEST_F(TrashTest, FolderGoesWhole) {
  const fs::path dir = folder_ / "photos";
  fs::create_directories(dir / "2024");
  write_text(dir / "2024" / "x.jpg", "x");
  ASSERT_TRUE(move_to_trash(dir));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(read_text(home_trash() / "files" / "photos" / "2024" / "x.jpg"), "x");
  EXPECT_EQ(trashed_from("photos"), dir.string());
}

// Covers a link to a file and one to a folder, since following either would trash or empty the
// target. The links hold absolute paths, so the moved one still reads as target_dir.
TEST_F(TrashTest, LinkGoesItselfAndItsTargetIsUntouched) {
  const fs::path target_file = folder_ / "target.txt";
  const fs::path target_dir = folder_ / "target-dir";
  write_text(target_file, "kept");
  fs::create_directory(target_dir);
  write_text(target_dir / "inside.txt", "kept too");
  fs::create_symlink(target_file, folder_ / "file-link");
  fs::create_directory_symlink(target_dir, folder_ / "dir-link");

  ASSERT_TRUE(move_to_trash(folder_ / "file-link"));
  ASSERT_TRUE(move_to_trash(folder_ / "dir-link"));

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "file-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "dir-link")));
  EXPECT_TRUE(fs::is_symlink(home_trash() / "files" / "file-link"));
  EXPECT_EQ(fs::read_symlink(home_trash() / "files" / "dir-link"), target_dir);
  EXPECT_EQ(read_text(target_file), "kept");
  EXPECT_EQ(read_text(target_dir / "inside.txt"), "kept too");
  EXPECT_EQ(trashed_from("file-link"), (folder_ / "file-link").string());
}

TEST_F(TrashTest, MissingItemIsAnError) {
  auto moved = move_to_trash(folder_ / "missing");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text().find("missing"), std::string::npos) << moved.error().text();
}

// A tmpfs away from the home folder is a system mount that GIO refuses to trash on: it never
// falls back to copying into the home Trash, so the item stays exactly where it was.
TEST(TrashRefusalTest, ItemOnATmpfsIsRefusedAndLeftInPlace) {
  struct stat shm {};
  struct stat home {};
  // The refusal only applies on another file system, so the test is skipped when /dev/shm is
  // missing or shares its device with the home folder.
  if (stat("/dev/shm", &shm) != 0 || stat(std::getenv("HOME"), &home) != 0 ||
      shm.st_dev == home.st_dev) {
    GTEST_SKIP() << "no /dev/shm apart from the home folder here";
  }
  // mkdtemp writes the final name over the X characters, so this must be a writable array, and the
  // path is taken from it only afterwards.
  char pattern[] = "/dev/shm/vandu-trash-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  write_text(dir / "file.txt", "stays");
  fs::create_directory(dir / "sub");
  write_text(dir / "sub" / "inner.txt", "stays too");

  auto file = move_to_trash(dir / "file.txt");
  auto sub = move_to_trash(dir / "sub");

  // These checks do not stop the test, so the cleanup at the end still runs when one of them
  // fails.
  EXPECT_FALSE(file);
  EXPECT_FALSE(sub);
  EXPECT_EQ(read_text(dir / "file.txt"), "stays");
  EXPECT_EQ(read_text(dir / "sub" / "inner.txt"), "stays too");
  EXPECT_FALSE(fs::exists(home_trash() / "files" / "file.txt"));
  EXPECT_FALSE(fs::exists(dir / (".Trash-" + std::to_string(getuid()))));
  if (!file) {
    EXPECT_FALSE(file.error().text().empty());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vandu::platform
