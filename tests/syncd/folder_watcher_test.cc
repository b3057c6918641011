// The folder watcher on real temporary folders and real inotify: changes deep in the tree, moved
// in and made in new folders raise the flags; links are not entered and folders moved out are
// dropped; the top folder deleted or moved ends the watcher; a lost queue and the system's
// limit of watches are lived through. A wrapper of the real notices holds the watcher's wait
// or acts between its steps where a test needs a moment of its own.
#include "syncd/folder_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kSafety = std::chrono::seconds(60);

// Waits until `done` holds; the time limit is only a safety net.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void write_file(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// The real notices, with a wait that a test can hold, a hook run before a folder is watched, a
// limit of watches of the test's own, and notices of the test's own added to the next batch.
class HeldEvents : public platform::FolderEvents {
 public:
  explicit HeldEvents(std::unique_ptr<platform::FolderEvents> real) : real_(std::move(real)) {}

  std::expected<int, platform::OsError> watch(const platform::FolderHandle& folder) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = std::exchange(before_next_watch_, nullptr);
      if (watch_limit_ && watches_ >= *watch_limit_) {
        return std::unexpected(platform::OsError::refusal(ENOSPC, "limit"));
      }
      ++watches_;
    }
    if (hook) {
      hook();
    }
    auto watch = real_->watch(folder);
    std::lock_guard lock(mu_);
    if (watch && !top_watch_) {
      top_watch_ = *watch;
    }
    return watch;
  }
  void unwatch(int watch) override { real_->unwatch(watch); }

  std::expected<platform::WaitOutcome, platform::OsError> wait(
      std::vector<platform::FolderEvent>& events) override {
    {
      std::unique_lock lock(mu_);
      ++waits_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !held_ || stopped_; });
    }
    auto outcome = real_->wait(events);
    std::lock_guard lock(mu_);
    if (outcome && *outcome == platform::WaitOutcome::Events) {
      events.insert(events.end(), added_.begin(), added_.end());
      added_.clear();
    }
    for (const auto& event : events) {
      overflowed_ = overflowed_ || event.has(platform::FolderEvent::kOverflow);
    }
    if (outcome && *outcome == platform::WaitOutcome::Stopped) {
      saw_stop_->store(true);
    }
    return outcome;
  }
  void stop() override {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    real_->stop();
  }

  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Waits until the watcher has entered its wait `count` times in all.
  void wait_for_waits(int count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waits_ >= count; });
  }
  void before_next_watch(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    before_next_watch_ = std::move(hook);
  }
  // `what` for the top folder, given with the next batch of real notices.
  void add_to_next_batch(std::uint32_t what) {
    std::lock_guard lock(mu_);
    added_.push_back(platform::FolderEvent{top_watch_.value_or(-1), what, {}});
  }
  void limit_watches(int count) {
    std::lock_guard lock(mu_);
    watch_limit_ = count;
  }
  bool overflowed() const {
    std::lock_guard lock(mu_);
    return overflowed_;
  }
  // Set once a wait has answered Stopped; outlives the watcher that owns this.
  std::shared_ptr<std::atomic<bool>> saw_stop() const { return saw_stop_; }

 private:
  std::unique_ptr<platform::FolderEvents> real_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool stopped_ = false;
  bool overflowed_ = false;
  std::shared_ptr<std::atomic<bool>> saw_stop_ = std::make_shared<std::atomic<bool>>(false);
  int waits_ = 0;
  int watches_ = 0;
  std::optional<int> watch_limit_;
  std::optional<int> top_watch_;
  std::vector<platform::FolderEvent> added_;
  std::function<void()> before_next_watch_;
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() { fs::create_directories(top_); }

  // A watcher on the top folder through HeldEvents (kept in `events_`), its first walk done
  // and the flags it raised then cleared.
  std::unique_ptr<SubtreeWatcher> start(const fs::path& folder) {
    auto real = platform::open_folder_events();
    EXPECT_TRUE(real.has_value());
    auto held = std::make_unique<HeldEvents>(std::move(*real));
    events_ = held.get();
    auto watcher =
        start_subtree_watcher(folder, rescan_, changed_, log_, std::move(held), &renames_);
    if (watcher) {
      EXPECT_TRUE(watcher->wait_until_watching(kSafety));
      clear_flags();
    }
    return watcher;
  }
  std::unique_ptr<SubtreeWatcher> start() { return start(top_); }

  void clear_flags() {
    rescan_->store(false);
    changed_->store(false);
  }
  bool raised() const { return changed_->load() && rescan_->load(); }

  platform::testing::TempFolder temp_;
  const fs::path top_ = temp_ / "Vandu";
  SharedFlag rescan_ = make_flag();
  SharedFlag changed_ = make_flag();
  std::mutex log_mu_;
  std::vector<std::string> lines_;
  LogFunction log_ = [this](std::string_view line) {
    std::lock_guard lock(log_mu_);
    lines_.emplace_back(line);
  };
  HeldEvents* events_ = nullptr;
  LocalRenames renames_;
};

// A file renamed in the folder, to another folder of it too, is noted rename by rename for the
// next pass; a folder's rename is not (the pass pairs folders by what they hold),
// nor a rename out of the folder.
TEST_F(FolderWatcherTest, FileRenamesAreNotedInTheirOrder) {
  write_file(top_ / "a.txt");
  write_file(top_ / "gone.txt");
  fs::create_directories(top_ / "sub");
  fs::create_directories(top_ / "dir");
  auto watcher = start();
  ASSERT_TRUE(watcher);

  write_file(top_ / "marker");
  fs::rename(top_ / "a.txt", top_ / "b.txt");
  fs::rename(top_ / "b.txt", top_ / "sub" / "c.txt");
  fs::rename(top_ / "dir", top_ / "folder");
  fs::rename(top_ / "gone.txt", temp_ / "gone.txt");
  fs::rename(top_ / "marker", top_ / "marked");  // the last notice
  // What is taken while the watcher notes is put together again, as passes in a row would.
  RenameLog taken;
  bool marked = false;
  ASSERT_TRUE(eventually([&] {
    for (FileRename& rename : renames_.take(top_)) {
      marked = marked || rename.from == "marker";
      taken.push_back(std::move(rename));
    }
    return marked;
  }));
  EXPECT_EQ(taken, (RenameLog{{"a.txt", "b.txt"}, {"b.txt", "sub/c.txt"}, {"marker", "marked"}}));
}

TEST_F(FolderWatcherTest, AWriteDeepInTheTreeRaisesRescanAndChanged) {
  fs::create_directories(top_ / "a" / "b" / "c" / "d");
  write_file(top_ / "a" / "b" / "c" / "d" / "old.txt");
  auto watcher = start();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->watched_folders(), 5u);
  EXPECT_FALSE(changed_->load());

  write_file(top_ / "a" / "b" / "c" / "d" / "old.txt", "changed");
  ASSERT_TRUE(eventually([&] { return raised(); }));
  EXPECT_TRUE(watcher->alive());
  EXPECT_THAT(lines_, ::testing::IsEmpty());
}

TEST_F(FolderWatcherTest, TheFirstWalkEndsWithARaise) {
  // Whatever changed while the walk was under way, in folders not yet watched, is not lost.
  fs::create_directories(top_ / "a");
  auto watcher = start_watcher(top_, rescan_, changed_, log_);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(eventually([&] { return raised(); }));
}

TEST_F(FolderWatcherTest, AFolderMovedInIsWatchedWithEverythingBelowIt) {
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside / "trip" / "day1");
  auto watcher = start();
  ASSERT_TRUE(watcher);

  fs::rename(outside / "trip", top_ / "trip");
  ASSERT_TRUE(eventually([&] { return raised() && watcher->watched_folders() == 3; }));
  clear_flags();
  write_file(top_ / "trip" / "day1" / "photo.jpg");
  ASSERT_TRUE(eventually([&] { return raised(); }));
}

TEST_F(FolderWatcherTest, AFileRenamedInRaisesTheFlags) {
  write_file(temp_ / "note.txt");
  auto watcher = start();
  ASSERT_TRUE(watcher);
  fs::rename(temp_ / "note.txt", top_ / "note.txt");
  ASSERT_TRUE(eventually([&] { return raised(); }));
}

TEST_F(FolderWatcherTest, ANewFolderAndAWriteInsideItAreBothSeen) {
  auto watcher = start();
  ASSERT_TRUE(watcher);
  fs::create_directories(top_ / "new" / "deeper");
  ASSERT_TRUE(eventually([&] { return watcher->watched_folders() == 3; }));
  ASSERT_TRUE(eventually([&] { return raised(); }));
  clear_flags();
  write_file(top_ / "new" / "deeper" / "inside.txt");
  ASSERT_TRUE(eventually([&] { return raised(); }));
}

TEST_F(FolderWatcherTest, AWriteBeforeTheNewFoldersWatchIsFollowedByARaise) {
  auto watcher = start();
  ASSERT_TRUE(watcher);
  // The notice of the new folder has been read and its watch is about to be added: the flags
  // were taken by a pass meanwhile, and a file lands in the folder with no watch to see it.
  events_->before_next_watch([&] {
    clear_flags();
    write_file(top_ / "new" / "early.txt");
  });
  fs::create_directory(top_ / "new");
  ASSERT_TRUE(eventually([&] { return raised() && fs::exists(top_ / "new" / "early.txt"); }));
}

TEST_F(FolderWatcherTest, LinksAreNotEnteredAndFoldersMovedOutAreDropped) {
  fs::create_directories(temp_ / "elsewhere" / "x" / "y");
  fs::create_directories(top_ / "real" / "inner");
  fs::create_directory_symlink(temp_ / "elsewhere", top_ / "link");
  auto watcher = start();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->watched_folders(), 3u);

  fs::rename(top_ / "real", temp_ / "gone");
  ASSERT_TRUE(eventually([&] { return watcher->watched_folders() == 1; }));
}

// A sibling whose name begins with the moved folder's name and goes on with a character that
// sorts before '/', so that its path comes between "real" and "real/inner" in plain text order.
struct SiblingCase {
  const char* name;
  const char* sibling;
};

void PrintTo(const SiblingCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderWatcherSibling : public FolderWatcherTest,
                             public ::testing::WithParamInterface<SiblingCase> {};

TEST_P(FolderWatcherSibling, AFolderMovedOutTakesItsWholeSubtreeAndNoSiblingsWatches) {
  const fs::path sibling = top_ / GetParam().sibling;
  fs::create_directories(top_ / "real" / "inner" / "deep");
  fs::create_directories(sibling / "kept");
  auto watcher = start();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->watched_folders(), 6u);

  // The move's notice is handled as a whole, so the count drops once, straight to what stays.
  fs::rename(top_ / "real", temp_ / "gone");
  ASSERT_TRUE(eventually([&] { return watcher->watched_folders() < 6; }));
  EXPECT_EQ(watcher->watched_folders(), 3u);
  // The sibling's own folders are still watched.
  clear_flags();
  write_file(sibling / "kept" / "new.txt");
  ASSERT_TRUE(eventually([&] { return raised(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderWatcherSibling,
    ::testing::Values(SiblingCase{"Blank", "real b"}, SiblingCase{"Dot", "real.bak"},
                      SiblingCase{"Dash", "real-1"}, SiblingCase{"Bracket", "real (copy)"},
                      SiblingCase{"Bang", "real!"}, SiblingCase{"Plus", "real+old"},
                      SiblingCase{"Comma", "real,2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  std::function<void(const fs::path& top, const fs::path& temp, HeldEvents& events)> act;
};

// A case by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderWatcherEnd : public FolderWatcherTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FolderWatcherEnd, TheTopFolderGoneEndsTheWatcherAfterOneRaise) {
  fs::create_directories(top_ / "sub");
  auto watcher = start();
  ASSERT_TRUE(watcher);
  GetParam().act(top_, temp_.path(), *events_);
  ASSERT_TRUE(eventually([&] { return !watcher->alive(); }));
  EXPECT_TRUE(raised());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderWatcherEnd,
    ::testing::Values(EndCase{"Deleted", [](const fs::path& top, const fs::path&,
                                            HeldEvents&) { fs::remove_all(top); }},
                      EndCase{"MovedAway", [](const fs::path& top, const fs::path& temp,
                                              HeldEvents&) { fs::rename(top, temp / "old"); }},
                      // Unmounting needs privileges that a test does not take: the kernel's notices
                      // for it come with the next real change.
                      EndCase{"Unmounted",
                              [](const fs::path& top, const fs::path&, HeldEvents& events) {
                                events.add_to_next_batch(platform::FolderEvent::kUnmounted);
                                events.add_to_next_batch(platform::FolderEvent::kWatchEnded);
                                write_file(top / "last.txt");
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderWatcherTest, AFolderThatCannotBeWatchedLogsAndGivesNoWatcher) {
  auto watcher = start_watcher(temp_ / "missing", rescan_, changed_, log_);
  EXPECT_FALSE(watcher);
  EXPECT_THAT(lines_, ElementsAre("folder watcher unavailable (No such file or directory (os "
                                  "error 2)); timed checks only until the folder is back"));
}

TEST_F(FolderWatcherTest, ALostQueueCountsAsAChangeAndTheTreeIsWalkedAgain) {
  int queue = 16384;
  if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) {
    limit >> queue;
  }
  if (queue > 200000) {
    GTEST_SKIP() << "the system's queue of notices is too long to fill here: " << queue;
  }
  auto watcher = start();
  ASSERT_TRUE(watcher);
  // Once past its first wait, the watcher is held at its next one, woken by one change.
  events_->wait_for_waits(1);
  events_->hold();
  write_file(top_ / "wake.txt");
  events_->wait_for_waits(2);
  clear_flags();
  // Two notices per empty file (created, closed after writing): more than the queue holds.
  for (int i = 0; i < queue / 2 + 1000; ++i) {
    write_file(top_ / std::to_string(i), "");
  }
  // Made once the queue is full: its notice is lost, and only a new walk finds it.
  fs::create_directories(top_ / "late" / "inner");
  events_->release();

  ASSERT_TRUE(eventually([&] { return raised() && watcher->watched_folders() == 3; }));
  EXPECT_TRUE(events_->overflowed());
  clear_flags();
  write_file(top_ / "late" / "inner" / "file.txt");
  ASSERT_TRUE(eventually([&] { return raised(); }));
  EXPECT_TRUE(watcher->alive());
}

TEST_F(FolderWatcherTest, TheLimitOfWatchesIsLoggedOnceAndTheWatcherKeepsWhatItHas) {
  for (const char* name : {"a", "b", "c", "d"}) {
    fs::create_directories(top_ / name);
  }
  auto real = platform::open_folder_events();
  ASSERT_TRUE(real.has_value());
  auto held = std::make_unique<HeldEvents>(std::move(*real));
  held->limit_watches(3);  // the top folder and two more
  auto watcher = start_subtree_watcher(top_, rescan_, changed_, log_, std::move(held));
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->wait_until_watching(kSafety));
  EXPECT_EQ(watcher->watched_folders(), 3u);

  fs::create_directory(top_ / "e");
  clear_flags();
  write_file(top_ / "new.txt");
  ASSERT_TRUE(eventually([&] { return raised(); }));
  EXPECT_TRUE(watcher->alive());
  std::lock_guard lock(log_mu_);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], HasSubstr("folder watcher is at the system's limit of watched folders "
                                   "(fs.inotify.max_user_watches)"));
}

TEST_F(FolderWatcherTest, ReleasingTheWatcherWhileItWaitsEndsItsWait) {
  auto watcher = start();
  ASSERT_TRUE(watcher);
  events_->wait_for_waits(1);
  const auto saw_stop = events_->saw_stop();
  watcher.reset();  // returns once the thread has ended
  EXPECT_TRUE(saw_stop->load());
}

}  // namespace
}  // namespace vandu
