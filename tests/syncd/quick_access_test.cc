#include "syncd/quick_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/desktop/file_uri.h"
#include "syncd/bookmarks.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string uri_of(const fs::path& path) {
  return *platform::file_uri_from_path(path);
}

std::size_t count(std::string_view text, std::string_view line) {
  std::size_t found = 0;
  std::istringstream lines{std::string(text)};
  for (std::string each; std::getline(lines, each);) {
    found += each == line ? 1 : 0;
  }
  return found;
}

class QuickAccessTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path path = temp_ / "folders" / name;
    fs::create_directories(path);
    return path;
  }
  fs::path bookmarks() const { return temp_ / "config" / "gtk-3.0" / "bookmarks"; }
  LogFunction log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  platform::testing::TempFolder temp_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(QuickAccessTest, PinAddsOneLineAndIsIdempotent) {
  const fs::path sync = folder("Sync");
  BookmarkPins pins(bookmarks(), log());
  ASSERT_TRUE(pins.pin(sync));
  EXPECT_EQ(read_text(bookmarks()), "file://" + sync.string() + "\n");
  struct stat before {};
  ASSERT_EQ(stat(bookmarks().c_str(), &before), 0);
  ASSERT_TRUE(pins.pin(sync));
  ASSERT_TRUE(pins.pin(sync.string() + "/"));
  struct stat after {};
  ASSERT_EQ(stat(bookmarks().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an idempotent pin rewrote the file";
  EXPECT_EQ(read_text(bookmarks()), "file://" + sync.string() + "\n");
}

TEST_F(QuickAccessTest, OtherLinesAndLabelsStayByteForByte) {
  const fs::path sync = folder("Sync");
  const std::string others =
      "file:///home/you/Music Music\n"
      "sftp://host/srv/files Files on host\r\n"
      "\n"
      "file:///home/you/Caf%C3%A9 Caf\xc3\xa9 label with  two  spaces\n"
      "not a uri at all";
  write_text(bookmarks(), others);
  BookmarkPins pins(bookmarks(), log());
  ASSERT_TRUE(pins.pin(sync));
  EXPECT_EQ(read_text(bookmarks()), others + "\n" + uri_of(sync) + "\n");
  ASSERT_TRUE(pins.unpin(sync));
  EXPECT_EQ(read_text(bookmarks()), others + "\n");
}

TEST_F(QuickAccessTest, UnpinRemovesEveryLineNamingTheFolder) {
  const fs::path sync = folder("Sync");
  const std::string kept_before = "file:///home/you/Music\n";
  const std::string kept_after = "file:///home/you/Sync2 Not the same folder\n";
  write_text(bookmarks(), kept_before + uri_of(sync) + "\n" + uri_of(sync) + " My label\n" +
                              kept_after + uri_of(sync) + "/\n");
  BookmarkPins pins(bookmarks(), log());
  ASSERT_TRUE(pins.unpin(sync));
  EXPECT_EQ(read_text(bookmarks()), kept_before + kept_after);
  // Nothing left to remove: the file is not touched, and a missing file is no error.
  ASSERT_TRUE(pins.unpin(sync));
  fs::remove(bookmarks());
  EXPECT_TRUE(pins.unpin(sync));
  EXPECT_FALSE(fs::exists(bookmarks()));
}

TEST_F(QuickAccessTest, AnyNameIsOneEncodedLine) {
  const char* names[] = {"with spaces", "non-ASCII ü 日本", "new\nline and\rreturn", "100%",
                         "a#b?c"};
  BookmarkPins pins(bookmarks(), log());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path dir = folder(name);
    ASSERT_TRUE(pins.pin(dir));
    const std::string text = read_text(bookmarks());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(std::all_of(text.begin(), text.end() - 1, [](char c) {
      return c > ' ' && c < 0x7f;
    })) << text;
    EXPECT_EQ(platform::path_from_file_uri(text.substr(0, text.size() - 1)), dir);
    ASSERT_TRUE(pins.unpin(dir));
    EXPECT_EQ(read_text(bookmarks()), "");
  }
}

TEST_F(QuickAccessTest, LinkIsPinnedAsTheFolderItNames) {
  const fs::path sync = folder("Real");
  fs::create_directory_symlink(sync, temp_ / "link");
  BookmarkPins pins(bookmarks(), log());
  ASSERT_TRUE(pins.pin(temp_ / "link"));
  EXPECT_EQ(read_text(bookmarks()), uri_of(sync) + "\n");
  ASSERT_TRUE(pins.unpin(temp_ / "link"));
  EXPECT_EQ(read_text(bookmarks()), "");
}

TEST_F(QuickAccessTest, MissingFolderIsNotPinnedAndTheFailureIsLogged) {
  {
    BookmarkPins pins(bookmarks(), log());
    pins.spawn_pin_quick_access(temp_ / "missing", std::nullopt);
  }
  EXPECT_FALSE(fs::exists(bookmarks()));
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("could not pin the folder to the file manager's bookmarks: ", 0), 0u)
      << lines[0];
}

TEST_F(QuickAccessTest, NewFolderReplacesThePreviousOne) {
  const fs::path old_folder = folder("Old");
  const fs::path new_folder = folder("New");
  write_text(bookmarks(), "file:///home/you/Music\n");
  BookmarkPins pins(bookmarks(), log());
  pins.spawn_pin_quick_access(old_folder, std::nullopt);
  pins.spawn_pin_quick_access(new_folder, old_folder);
  pins.spawn_pin_quick_access(new_folder, new_folder);
  ASSERT_TRUE(pins.unpin_quick_access(temp_ / "nothing pinned here"));
  EXPECT_EQ(read_text(bookmarks()), "file:///home/you/Music\n" + uri_of(new_folder) + "\n");
  pins.spawn_unpin_quick_access(new_folder);
  ASSERT_TRUE(pins.unpin_quick_access(temp_ / "nothing pinned here"));
  EXPECT_EQ(read_text(bookmarks()), "file:///home/you/Music\n");
  EXPECT_TRUE(logged().empty());
}

// Requests from many threads at once are carried out one at a time in the order they were made:
// no rewrite loses another's line, and each folder ends as its last request left it.
TEST_F(QuickAccessTest, ManyThreadsEndAsTheirLastRequestsSay) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  write_text(bookmarks(), "file:///home/you/Music Music\n");
  std::vector<fs::path> folders;
  for (int t = 0; t < kThreads; ++t) {
    folders.push_back(folder("thread " + std::to_string(t)));
  }
  const fs::path shared = folder("shared");
  {
    BookmarkPins pins(bookmarks(), log());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          pins.spawn_pin_quick_access(folders[t], std::nullopt);
          pins.spawn_unpin_quick_access(folders[t]);
        }
        if (t % 2 == 0) {
          pins.spawn_pin_quick_access(folders[t], std::nullopt);
        }
      });
    }
    for (int round = 0; round < kRounds; ++round) {
      pins.spawn_pin_quick_access(shared, std::nullopt);
      pins.spawn_unpin_quick_access(shared);
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  const std::string text = read_text(bookmarks());
  EXPECT_EQ(count(text, "file:///home/you/Music Music"), 1u);
  EXPECT_EQ(count(text, uri_of(shared)), 0u);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(count(text, uri_of(folders[t])), t % 2 == 0 ? 1u : 0u) << t;
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(QuickAccessTest, UserFileLiesInTheConfigFolder) {
  platform::FakeEnvironment env;
  env.set("XDG_CONFIG_HOME", (temp_ / "cfg").string());
  auto pins = BookmarkPins::for_user(env, log());
  ASSERT_TRUE(pins);
  ASSERT_TRUE((*pins)->pin(folder("Sync")));
  EXPECT_TRUE(fs::exists(temp_ / "cfg" / "gtk-3.0" / "bookmarks"));
}

}  // namespace
}  // namespace vandu
