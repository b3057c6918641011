// The service log on real files: the line and its escaping, the size limits of a day's file on
// sparse files, the daily tidying at a UTC day change under a set clock, eight threads writing
// without a torn line, a process without a free descriptor, a day's file removed or replaced, and
// a data folder that vanishes or cannot be made.
#include "syncd/service_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/file_probe.h"
#include "tests/support/service_folders.h"
#include "tests/syncd/set_clock.h"

namespace vandu {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::slurp;

// 1797336000 is 20,802 whole days of 86,400 seconds plus 43,200, so it falls at noon; the next
// constant is 43,200 later, the first second of the following UTC day.
constexpr std::int64_t k20261215Noon = 1797336000;  // 2026-12-15 12:00:00 UTC
constexpr std::int64_t k20261216Midnight = 1797379200;

struct LogFixture : ::testing::Test {
  LogFixture() {
    clock.set(k20261215Noon);
    std::filesystem::create_directories(folders.data());
  }
  // Fixed to the 15th: it keeps naming that day's file after a test moves the clock on.
  std::filesystem::path today() const { return folders.data() / "syncd-2026-12-15.log"; }

  testing::ServiceFolders folders;
  testing::SetClock clock;
  // Declared last because it is built from the two members above, and so it is also destroyed
  // before them.
  ServiceLog log{folders.env, clock};
};

TEST_F(LogFixture, WritesOneLinePerMessageAndEscapesControlCharacters) {
  log.line("syncd starting");
  // U+0085 is a control character that takes two bytes in UTF-8, so it comes out as \xc2\x85,
  // while the é, also two bytes, stays as it is. CR and LF get short escapes, the tab a hex one.
  log.line("server said: bad\r\nname\t\x01\x7f\u0085 caf\u00e9");
  // Unlike line(), report() keeps the newline inside its text, so one report may span several
  // lines of the file; the carriage return is still escaped.
  log.report("internal error (panic): panicked at x.cc:1:2:\nboom\r");
  EXPECT_EQ(slurp(today()),
            "[1797336000] syncd starting\n"
            "[1797336000] server said: bad\\r\\nname\\x09\\x01\\x7f\\xc2\\x85 caf\u00e9\n"
            "[1797336000] internal error (panic): panicked at x.cc:1:2:\nboom\\r\n");
  EXPECT_EQ(mode_of(today()), 0600u);
}

TEST_F(LogFixture, SizeLimitsOfADayFile) {
  struct Case {
    std::uint64_t size;
    std::string appended;
  };
  const std::string line = "[1797336000] one more\n";
  // The edges of three ranges: one byte below 5 MiB the line still goes in, from 5 MiB to 5 MiB +
  // 1,023 the marker takes its place, and from 5 MiB + 1,024 nothing is written.
  const Case cases[] = {
      {5'242'879, line},
      {5'242'880, std::string(kLogFullMarker)},
      {5'243'903, std::string(kLogFullMarker)},
      {5'243'904, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Empties the file in place, or creates it, since resize_file needs one that exists. The same
    // log object serves all four cases, so they pass only if it goes by the file's present size
    // and not by a count of its own writes.
    std::ofstream(today()).close();
    std::filesystem::resize_file(today(), c.size);
    log.line("one more");
    ASSERT_EQ(std::filesystem::file_size(today()), c.size + c.appended.size());
    std::ifstream in(today(), std::ios::binary);
    // Skips the zero bytes that resize_file added, leaving just what the log appended.
    in.seekg(static_cast<std::streamoff>(c.size));
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(tail, c.appended);
  }
}

TEST_F(LogFixture, MarkersFollowUntilTheFileIsPastItsLastRoomAndALongLineGoesWhole) {
  std::ofstream(today()).close();
  std::filesystem::resize_file(today(), kLogFullBytes);
  for (int i = 0; i < 20; ++i) {
    log.line("more");
  }
  // 74-byte markers from 5,242,880 while the size is at most 5,243,903: 14 of them.
  EXPECT_EQ(std::filesystem::file_size(today()), kLogFullBytes + 14 * kLogFullMarker.size());

  // One byte of room is enough for the whole line: 14 bytes of stamp and newline plus 3,000 of
  // text bring the file to 5,245,893 bytes. That is past the last room for a marker too, so
  // "after" adds nothing.
  std::filesystem::resize_file(today(), kLogFullBytes - 1);
  const std::string long_message(3000, 'm');
  log.line(long_message);
  log.line("after");
  EXPECT_EQ(std::filesystem::file_size(today()),
            kLogFullBytes - 1 + std::string("[1797336000] \n").size() + long_message.size());
}

TEST_F(LogFixture, TheFirstLineOfEachUtcDayTidiesTheFolder) {
  auto touch = [&](const std::string& name) { std::ofstream(folders.data() / name) << "x"; };
  for (int day = 1; day <= 7; ++day) {
    touch("syncd-2026-12-0" + std::to_string(day) + ".log");
  }
  touch("syncd-notes.log");
  touch("syncd.log");
  touch("syncd-\xff.log");  // not UTF-8: never deleted
  touch("other.txt");

  log.line("first");
  // The five newest dated files stay, today's among them, so of the seven made above the first
  // three go. It is a matter of count, not age. The undated syncd.log goes as well, but
  // syncd-notes.log, whose middle part is no date, is kept.
  EXPECT_THAT(names_in(folders.data()),
              ::testing::ElementsAre("other.txt", "syncd-2026-12-04.log", "syncd-2026-12-05.log",
                                     "syncd-2026-12-06.log", "syncd-2026-12-07.log",
                                     "syncd-2026-12-15.log", "syncd-notes.log", "syncd-\xff.log"));

  // Later lines of the same day do not list the folder.
  touch("syncd-2000-01-01.log");
  clock.set(k20261216Midnight - 1);
  log.line("last second of the day");
  EXPECT_TRUE(std::filesystem::exists(folders.data() / "syncd-2000-01-01.log"));
  EXPECT_THAT(slurp(today()), ::testing::EndsWith("[1797379199] last second of the day\n"));

  // UTC midnight begins the next day's file, and tidies again.
  clock.set(k20261216Midnight);
  log.line("next day");
  EXPECT_EQ(slurp(folders.data() / "syncd-2026-12-16.log"), "[1797379200] next day\n");
  // Again five dated files: the new one pushes out the 4th, and the file from 2000 goes with it.
  EXPECT_THAT(names_in(folders.data()),
              ::testing::ElementsAre("other.txt", "syncd-2026-12-05.log", "syncd-2026-12-06.log",
                                     "syncd-2026-12-07.log", "syncd-2026-12-15.log",
                                     "syncd-2026-12-16.log", "syncd-notes.log", "syncd-\xff.log"));
}

TEST_F(LogFixture, AClockBefore1970CountsAs1970) {
  // Both the stamp and the file's name are held at zero, so neither shows a negative time.
  clock.set(-5);
  log.line("early");
  EXPECT_EQ(slurp(folders.data() / "syncd-1970-01-01.log"), "[0] early\n");
}

TEST_F(LogFixture, EightThreadsNeverTearALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string padding(200, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        log.line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::istringstream lines(slurp(today()));
  std::set<std::string> seen;
  std::string text;
  while (std::getline(lines, text)) {
    // The pattern must match the whole line, but p+ would accept padding cut short, hence the
    // separate check of the full 200 characters.
    ASSERT_THAT(text, ::testing::MatchesRegex("\\[1797336000\\] thread [0-7] line [0-9]+ p+"));
    ASSERT_TRUE(text.ends_with(padding)) << text;
    seen.insert(text);
  }
  // Thread and line number make each text unique, so 3,200 distinct lines mean that none was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogFixture, ARemovedDataFolderIsMadeAgain) {
  log.line("before");
  std::filesystem::remove_all(folders.data());
  log.line("after");
  EXPECT_EQ(slurp(today()), "[1797336000] after\n");
}

TEST_F(LogFixture, WritesWhenTheProcessHasNoDescriptorLeft) {
  log.line("syncd starting");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Only the soft limit is lowered, which keeps the loop below short and lets the old value be
  // restored afterwards without privileges.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd = dup(0); fd >= 0; fd = dup(0)) {
    taken.push_back(fd);
  }
  // Saved at once, because the calls that follow may change errno.
  const int code = errno;
  log.line("Too many open files");
  // The descriptors are given back before anything is checked, since slurp needs one to open the
  // file.
  for (int fd : taken) {
    close(fd);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(code, EMFILE);
  EXPECT_EQ(slurp(today()), "[1797336000] syncd starting\n[1797336000] Too many open files\n");
}

TEST_F(LogFixture, AFileRemovedOrReplacedBehindTheLogIsOpenedAfresh) {
  log.line("first");
  // Removing the name does not end a file that is still open: a line written to an old descriptor
  // would vanish with it.
  std::filesystem::remove(today());
  log.line("after the removal");
  EXPECT_EQ(slurp(today()), "[1797336000] after the removal\n");

  std::ofstream(folders.data() / "other") << "other file\n";
  // The rename puts a different file under the same name. Its own text must survive, so the log
  // has to append and not truncate.
  std::filesystem::rename(folders.data() / "other", today());
  log.line("after the replacement");
  EXPECT_EQ(slurp(today()), "other file\n[1797336000] after the replacement\n");

  // A link or a named pipe put in its place is refused, and the line is lost.
  std::ofstream(folders.tmp / "target") << "kept\n";
  std::filesystem::remove(today());
  std::filesystem::create_symlink(folders.tmp / "target", today());
  log.line("lost");
  std::filesystem::remove(today());
  ASSERT_EQ(mkfifo(today().c_str(), 0600), 0);
  log.line("lost too");  // never waits for a reader
  // Reads the link's target and not today(), which is now a pipe without a writer, where opening
  // for reading would block.
  EXPECT_EQ(slurp(folders.tmp / "target"), "kept\n");
}

TEST(ServiceLog, NeverFailsWhenNothingCanBeWritten) {
  testing::ServiceFolders folders;
  std::ofstream(folders.tmp / "file") << "not a folder";
  // Set before the log is built, which is why this test does without the fixture. A plain file
  // stands where the parent folder should be, so no data folder can be made below it.
  folders.env.set("LOCALAPPDATA", (folders.tmp / "file").string());
  ServiceLog log(folders.env);
  log.line("lost");
  log.report("lost\ntoo");
  EXPECT_EQ(slurp(folders.tmp / "file"), "not a folder");
}

}  // namespace
}  // namespace vandu
