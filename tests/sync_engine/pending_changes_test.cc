// The table of settling changes on a fake clock, so that settle times and the five-minute
// force-through take no real time.
#include "core/sync_engine/pending_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vandu {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;

// Handed over with each call. Steps of exactly this length must already settle a change, so the
// limit is inclusive.
constexpr std::chrono::milliseconds kSettle = 3s;
// Need not exist on disk: the tests pass the size and time of the file with each call.
const std::filesystem::path kFolder = "/home/u/Sync";

// One pass looking at one file: how long after the previous look, and what the file is then.
struct Look {
  // Counted from the look before, not from the start: looks with 0 ms, 1 s and 3 s happen 0, 1 and
  // 4 s after the beginning.
  std::chrono::milliseconds after;
  std::uint64_t size;
  std::int64_t mtime_ms;
  bool settled;
};

struct Timeline {
  const char* what;
  std::vector<Look> looks;
};

// Each timeline gets its own clock and table. In the one with a new change, the size becomes 11 at
// 3.5 s; at 5 s it has been quiet for 1.5 s only, and at 6.5 s for the full 3 s, so the last look
// alone is settled.
TEST(PendingChanges, SettlesOnlyAfterTheFileStayedTheSame) {
  const std::vector<Timeline> timelines = {
      {"quiet file, next pass 3.5 s later", {{0ms, 10, 1000, false}, {3500ms, 10, 1000, true}}},
      {"next pass too soon, then after 3 s more",
       {{0ms, 10, 1000, false}, {1s, 10, 1000, false}, {3s, 10, 1000, true}}},
      {"exactly the settle time", {{0ms, 10, 1000, false}, {3s, 10, 1000, true}}},
      {"settled answers stay true",
       {{0ms, 10, 1000, false}, {4s, 10, 1000, true}, {1s, 10, 1000, true}}},
      {"a new change restarts the settle time",
       {{0ms, 10, 1000, false},
        {3500ms, 11, 1000, false},
        {1500ms, 11, 1000, false},
        {1500ms, 11, 1000, true}}},
      {"only the time changed",
       {{0ms, 10, 1000, false}, {4s, 10, 2000, false}, {3s, 10, 2000, true}}},
  };
  for (const Timeline& timeline : timelines) {
    SCOPED_TRACE(timeline.what);
    FakeClock clock;
    PendingChanges table(clock);
    std::uint64_t pass = 0;
    for (const Look& look : timeline.looks) {
      // Time must pass before the look, as `after` is the gap that leads up to it.
      clock.advance(look.after);
      EXPECT_EQ(
          table.is_change_settled(kFolder, "doc.txt", look.mtime_ms, look.size, kSettle, ++pass),
          look.settled)
          << "at pass " << pass;
    }
  }
}

// Size and time differ at every look, so the settle time never runs out. From second 300 after the
// first sight the change is taken all the same, and stays taken at each later look although the
// file goes on growing.
TEST(PendingChanges, FileThatKeepsGrowingIsTakenAfterFiveMinutes) {
  FakeClock clock;
  PendingChanges table(clock);
  for (std::uint64_t second = 0; second <= 310; ++second) {
    const bool settled = table.is_change_settled(kFolder, "app.log", 1000 + second, 100 + second,
                                                 kSettle, second + 1);
    EXPECT_EQ(settled, second >= 300) << "after " << second << " s";
    clock.advance(1s);
  }
}

TEST(PendingChanges, ForceThroughNeedsTheFullFiveMinutes) {
  FakeClock clock;
  PendingChanges table(clock);
  EXPECT_FALSE(table.is_change_settled(kFolder, "app.log", 1, 1, kSettle, 1));
  // One millisecond short of five minutes; the next millisecond completes them, and the answer
  // turns true even though the file has changed at that very look.
  clock.advance(299'999ms);
  EXPECT_FALSE(table.is_change_settled(kFolder, "app.log", 2, 2, kSettle, 2));
  clock.advance(1ms);
  EXPECT_TRUE(table.is_change_settled(kFolder, "app.log", 3, 3, kSettle, 3));
}

TEST(PendingChanges, PruneForgetsWhatThePassDidNotLookAt) {
  FakeClock clock;
  PendingChanges table(clock);
  EXPECT_FALSE(table.is_change_settled(kFolder, "kept.txt", 1, 1, kSettle, 1));
  EXPECT_FALSE(table.is_change_settled(kFolder, "restored.txt", 1, 1, kSettle, 1));
  // Both files were looked at in pass 1, so pruning for that pass keeps both records.
  table.prune(kFolder, 1);

  // Pass 2 no longer asks about the restored file (it matches its last-synced entry again).
  clock.advance(400s);
  EXPECT_TRUE(table.is_change_settled(kFolder, "kept.txt", 1, 1, kSettle, 2));
  table.prune(kFolder, 2);

  // Changed again later: a fresh first sighting and a fresh five-minute window, although the
  // old record would have been past both.
  clock.advance(10s);
  EXPECT_FALSE(table.is_change_settled(kFolder, "restored.txt", 2, 2, kSettle, 3));
  clock.advance(1s);
  EXPECT_FALSE(table.is_change_settled(kFolder, "restored.txt", 3, 3, kSettle, 4));
  // The record of this file came through prune for pass 2 because that pass had asked about it.
  // Had it been dropped, this would be a first sight and so not settled.
  EXPECT_TRUE(table.is_change_settled(kFolder, "kept.txt", 1, 1, kSettle, 4));
}

// Two folders and paths whose joined texts would be the same must be two records.
TEST(PendingChanges, FolderAndPathAreKeptApartWhateverTheyContain) {
  FakeClock clock;
  PendingChanges table(clock);
  EXPECT_FALSE(table.is_change_settled("/s/a|b", "c", 1, 1, kSettle, 1));
  clock.advance(4s);
  // Joined with '|', this pair and the first both read "/s/a|b|c"; joined with '/', the next two
  // both read "/s/a/b/c". If records were shared, a lookup here could find one already 4 s old and
  // answer true.
  EXPECT_FALSE(table.is_change_settled("/s/a", "b|c", 1, 1, kSettle, 2));
  EXPECT_FALSE(table.is_change_settled("/s/a/b", "c", 1, 1, kSettle, 2));
  EXPECT_FALSE(table.is_change_settled("/s", "a/b/c", 1, 1, kSettle, 2));
  EXPECT_TRUE(table.is_change_settled("/s/a|b", "c", 1, 1, kSettle, 2));
}

TEST(PendingChanges, PruneTouchesOnlyTheExactFolder) {
  FakeClock clock;
  PendingChanges table(clock);
  // Names that begin like "/x/a", a folder inside it and the folder above it: matching by prefix
  // would wrongly drop some of them.
  const std::vector<std::filesystem::path> others = {"/x/ab", "/x/a|b", "/x/a/inner", "/x"};
  for (const auto& folder : others) {
    EXPECT_FALSE(table.is_change_settled(folder, "f", 1, 1, kSettle, 1));
  }
  EXPECT_FALSE(table.is_change_settled("/x/a", "f", 1, 1, kSettle, 1));
  clock.advance(4s);
  // All records were last seen in pass 1, so pruning for pass 2 drops whatever it takes to belong
  // to the folder. The others then still settle, while "/x/a" starts again.
  table.prune("/x/a", 2);
  for (const auto& folder : others) {
    EXPECT_TRUE(table.is_change_settled(folder, "f", 1, 1, kSettle, 3)) << folder;
  }
  EXPECT_FALSE(table.is_change_settled("/x/a", "f", 1, 1, kSettle, 3));
}

// A clock whose readings a test sets, backwards too.
class SetClock : public platform::Clock {
 public:
  platform::MonoTime monotonic_now() const override { return now_; }
  platform::WallTime system_now() const override { return {}; }
  // The interface makes this const, hence the mutable reading.
  void sleep_for(std::chrono::milliseconds duration) const override { now_ += duration; }
  // The hour added to the base keeps readings above the clock's zero point even when a test goes
  // back to 0 s.
  void set(std::chrono::seconds since_base) { now_ = platform::MonoTime{} + 1h + since_base; }

 private:
  mutable platform::MonoTime now_ = platform::MonoTime{} + 1h;
};

TEST(PendingChanges, ClockGoingBackCountsAsNoTimePassed) {
  SetClock clock;
  PendingChanges table(clock);
  clock.set(600s);
  EXPECT_FALSE(table.is_change_settled(kFolder, "quiet", 1, 1, kSettle, 1));
  EXPECT_FALSE(table.is_change_settled(kFolder, "growing", 1, 1, kSettle, 1));
  clock.set(0s);
  EXPECT_FALSE(table.is_change_settled(kFolder, "quiet", 1, 1, kSettle, 2));
  EXPECT_FALSE(table.is_change_settled(kFolder, "growing", 2, 2, kSettle, 2));
  // "growing" was first seen at 600 s; its five minutes still count from there.
  clock.set(599s);
  // If the first sight had moved back to 0 s with the clock, 599 s would have passed and the
  // change would be forced through. Counted from 600 s, no time has passed.
  EXPECT_FALSE(table.is_change_settled(kFolder, "growing", 3, 3, kSettle, 3));
  clock.set(603s);
  EXPECT_TRUE(table.is_change_settled(kFolder, "quiet", 1, 1, kSettle, 4));
}

// Each thread has its own folder but uses the one table, so looks and prunes of different folders
// run at the same time. A prune that reached into another folder would turn a true of the second
// round into false.
TEST(PendingChanges, PassesOnManyThreadsShareTheTable) {
  FakeClock clock;
  PendingChanges table(clock);
  constexpr int kThreads = 4;
  constexpr int kFiles = 200;
  auto look_at_all = [&](std::uint64_t pass, bool expected) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::filesystem::path folder = "/f" + std::to_string(t);
        for (int i = 0; i < kFiles; ++i) {
          EXPECT_EQ(table.is_change_settled(folder, std::to_string(i), 1, 1, kSettle, pass),
                    expected);
        }
        table.prune(folder, pass);
      });
    }
    for (std::thread& thread : threads) {
      // Joining before the round ends means that the clock stands still while the threads look:
      // each record is first seen at the same time and is exactly kSettle old in round two.
      thread.join();
    }
  };
  look_at_all(1, false);
  clock.advance(kSettle);
  look_at_all(2, true);
}

// One number is taken first, then 400 more by four threads. Sorted, they must follow it without a
// gap or a repeat, which also requires that nothing else in the process takes numbers meanwhile.
TEST(NextPassNumber, CountsUpByOneAcrossThreads) {
  const std::uint64_t first = next_pass_number();
  EXPECT_GE(first, 1u);
  std::vector<std::uint64_t> seen(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Each thread writes only its own hundred slots (thread 2 has 200 to 299), so the shared
        // vector needs no lock.
        seen[t * 100 + i] = next_pass_number();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], first + 1 + i);
  }
}

}  // namespace
}  // namespace vandu
