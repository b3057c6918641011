// The folder dialog with stand-in programs in a folder of the test's own: which program is
// chosen, the arguments it is given, and what its output and exit status mean.
#include "ui/folder_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/support/temp_folder.h"

namespace vandu::ui {
namespace {

namespace fs = std::filesystem;

// A stand-in dialog: a shell script that records its arguments and then runs `body`.
void write_program(const fs::path& path, const std::string& body, bool executable = true) {
  // "$0" is the script's own path, so zenity writes zenity.args beside itself, one argument to a
  // line. The temporary stream is closed at the end of this statement, before the script can be
  // run.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" << body << "\n";
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FolderDialogTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder bin_;
};

TEST_F(FolderDialogTest, ZenityElseKdialogElseNone) {
  EXPECT_FALSE(find_folder_dialog(bin_.path()));
  write_program(bin_ / "zenity", "exit 0", false);  // not executable: not a program
  fs::create_directory(bin_ / "kdialog");           // a folder is no program either
  EXPECT_FALSE(find_folder_dialog(bin_.path()));
  EXPECT_FALSE(ProgramFolderDialog(bin_.path(), [](std::string_view) {}).available());

  fs::remove(bin_ / "kdialog");
  write_program(bin_ / "kdialog", "echo /from/kdialog");
  auto found = find_folder_dialog(bin_.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, bin_ / "kdialog");
  // value_or turns a failed run into "no folder", so a failure shows up as a mismatch here instead
  // of an access to a missing value.
  EXPECT_EQ(run_folder_dialog(*found).value_or(std::nullopt), "/from/kdialog");
  EXPECT_EQ(read_text(bin_ / "kdialog.args"), "--getexistingdirectory\n");

  write_program(bin_ / "zenity", "echo /from/zenity");
  found = find_folder_dialog(bin_.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, bin_ / "zenity");
  EXPECT_EQ(run_folder_dialog(*found).value_or(std::nullopt), "/from/zenity");
  EXPECT_EQ(read_text(bin_ / "zenity.args"), "--file-selection\n--directory\n");
}

// Exit status 0 needs exactly one absolute path in UTF-8, status 1 means cancelled whatever was
// printed, and other endings are failures. One line feed is taken off the end and nothing else:
// "/home/ann/x  \n" keeps its two blanks.
TEST_F(FolderDialogTest, TheOutputAndTheExitStatusSayWhatWasChosen) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> folder;  // when chosen
    bool failed;
  };
  const std::vector<Case> cases = {
      {"a folder", "printf '/home/ann/My Files\\n'", "/home/ann/My Files", false},
      {"a folder whose name ends in blanks", "printf '/home/ann/x  \\n'", "/home/ann/x  ", false},
      {"a folder without the line feed", "printf '/srv/Ünïcode'", "/srv/Ünïcode", false},
      {"cancelled", "exit 1", std::nullopt, false},
      {"cancelled after output", "echo /tmp; exit 1", std::nullopt, false},
      {"another exit status", "echo /tmp; exit 5", std::nullopt, true},
      {"a signal", "kill -9 $$", std::nullopt, true},
      {"a relative path", "echo home/ann", std::nullopt, true},
      {"nothing", "exit 0", std::nullopt, true},
      {"two lines", "printf '/a\\n/b\\n'", std::nullopt, true},
      {"not UTF-8", "printf '/a\\377\\n'", std::nullopt, true},
      {"too much", "head -c 100000 /dev/zero | tr '\\0' a", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_program(bin_ / "zenity", c.body);
    // The outer result tells failure from success, the inner optional tells a chosen folder from a
    // cancelled dialog. "exit 1" therefore gives a result that holds no folder, while "exit 5"
    // gives an error.
    const auto ran = run_folder_dialog(*find_folder_dialog(bin_.path()));
    EXPECT_EQ(!ran, c.failed) << (ran ? "" : ran.error());
    if (ran) {
      EXPECT_EQ(*ran, c.folder);
    }
  }
}

TEST_F(FolderDialogTest, TheDialogRunsOnAThreadOfItsOwnAndTellsOnceWhenDone) {
  write_program(bin_ / "zenity", "echo /picked");
  std::vector<std::string> warnings;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<std::string>> outcomes;
  // Declared after the mutex, the condition variable and the lists that its callbacks use, so it
  // is destroyed before them.
  ProgramFolderDialog dialog(bin_.path(), [&](std::string_view line) {
    std::lock_guard lock(mu);
    warnings.emplace_back(line);
  });
  ASSERT_TRUE(dialog.available());
  const auto done = [&](std::optional<std::string> folder) {
    std::lock_guard lock(mu);
    outcomes.push_back(std::move(folder));
    cv.notify_all();
  };
  const auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mu);
    // The predicate covers an outcome that arrives before the wait begins, and the time limit
    // turns a lost callback into a failed assertion instead of a hanging test.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes.size() >= count; });
  };
  dialog.open(done);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(outcomes[0], "/picked");

  // A failure tells nothing to the window but a line to standard error.
  write_program(bin_ / "zenity", "exit 3");
  dialog.open(done);
  ASSERT_TRUE(wait_for(2));
  // Taken only now because wait_for locks the same mutex, which is not recursive. The warning is
  // expected as soon as the second outcome is in, so the dialog has to report the failure before
  // it calls done. A count of one also shows that the successful run warned of nothing.
  std::lock_guard lock(mu);
  EXPECT_EQ(outcomes[1], std::nullopt);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "vandu-ui: the folder dialog " + (bin_ / "zenity").string() +
                             " failed: it ended with status 3");
}

}  // namespace
}  // namespace vandu::ui
