// The progress record: worker byte sums and permille, phases, and the Unix-seconds clock.
#include "core/progress/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/session/session.h"

namespace vandu {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds the per-thread table that sum_worker_bytes takes, one entry for each counter in the list,
// without any worker reporting a transfer. The threads capture `release` by reference, which is
// valid because all of them are joined before this returns.
WorkerMap workers_of(std::initializer_list<WorkerBytes> counters) {
  // Distinct thread ids come only from real threads that are alive at the same time.
  std::atomic<bool> release = false;
  std::vector<std::thread> threads;
  WorkerMap map;
  for (const WorkerBytes& bytes : counters) {
    threads.emplace_back([&] {
      while (!release) {
        std::this_thread::yield();
      }
    });
    map[threads.back().get_id()] = bytes;
  }
  // Every id has been used as a key by now, and that has to come before the joins: get_id() of a
  // joined thread is the default id, so all entries would fall on one key.
  release = true;
  for (auto& t : threads) {
    t.join();
  }
  return map;
}

// Each worker's share is worked out on its own and the shares are added: 4 of 8 MiB is 500 and 1
// of 4 MiB is 250, giving 750, whereas the pooled 5 of 12 MiB would give 416. The cap in the 9 of
// 8 case touches only the permille, not the byte sums. The last case lies just under one half, so
// truncation gives 499, and done * 1000 would overflow 64 bits.
TEST(Progress, WorkerSumsAndPermille) {
  struct Case {
    std::initializer_list<WorkerBytes> workers;
    std::uint32_t active;
    std::uint32_t permille;
    std::uint64_t done;
    std::uint64_t total;
  };
  const Case cases[] = {
      {{{4 * kMiB, 8 * kMiB}, {1 * kMiB, 4 * kMiB}}, 2, 750, 5 * kMiB, 12 * kMiB},
      {{{9, 8}}, 1, 1000, 9, 8},         // done beyond total counts as whole
      {{{0, 0}, {1, 2}}, 2, 500, 1, 2},  // a zero total adds nothing but is active
      {{{UINT64_MAX / 2, UINT64_MAX}}, 1, 499, UINT64_MAX / 2, UINT64_MAX},
  };
  for (const Case& c : cases) {
    ProgressInfo record;
    sum_worker_bytes(record, workers_of(c.workers));
    EXPECT_EQ(record.active, c.active);
    EXPECT_EQ(record.partial_permille, c.permille);
    EXPECT_EQ(record.current_bytes_done, c.done);
    EXPECT_EQ(record.current_bytes_total, c.total);
  }
}

TEST(Progress, ReportsFromWorkerThreadsReachTheSinkOfTheSession) {
  auto progress = std::make_shared<SharedProgress>();
  ApiSession session(ApiClient{}, "a@b", Key32());

  report_transfer_bytes(session, 1, 2);  // no sink yet: nothing happens
  EXPECT_FALSE(progress->current());

  session.set_progress_sink(progress);
  begin_progress(*progress, "Uploading", 3);
  auto started = progress->current();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->verb, "Uploading");
  EXPECT_EQ(started->total, 3u);
  EXPECT_FALSE(started->current_bytes_done);
  EXPECT_EQ(started->active, 0u);

  // Both threads start before the first join, since the id of an unjoined thread cannot be reused.
  // Joining `a` before starting `b` could give both reports one id, and `active` could then be 1.
  std::thread a([&] { report_transfer_bytes(session, 4 * kMiB, 8 * kMiB); });
  std::thread b([&] { report_transfer_bytes(session, 1 * kMiB, 4 * kMiB); });
  a.join();
  b.join();
  auto now = progress->current();
  EXPECT_EQ(now->active, 2u);
  EXPECT_EQ(now->partial_permille, 750u);

  // Publishing right after the change of phase checks that the 500 and 250 permille of the
  // finished threads do not come back into the record.
  begin_progress(*progress, "Downloading", 1);  // a new phase forgets the workers
  publish_progress(*progress);
  EXPECT_EQ(progress->current()->active, 0u);
  clear_progress(*progress);
  EXPECT_FALSE(progress->current());
}

// A clock stopped at one wall time, so time stamps can be compared exactly. Its sleep returns at
// once and moves nothing forward.
class FixedWallClock : public platform::Clock {
 public:
  explicit FixedWallClock(platform::WallTime t) : t_(t) {}
  platform::MonoTime monotonic_now() const override { return {}; }
  platform::WallTime system_now() const override { return t_; }
  void sleep_for(std::chrono::milliseconds) const override {}

 private:
  platform::WallTime t_;
};

// The 999 ms are dropped, where rounding would give 1625401846. Five seconds before the epoch
// gives 0, where a plain conversion of -5 to an unsigned type would wrap to a huge number.
TEST(Progress, UnixNowTruncatesAndIsZeroBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_now(FixedWallClock(platform::WallTime(milliseconds(1625401845999)))), 1625401845u);
  EXPECT_EQ(unix_now(FixedWallClock(platform::WallTime(-seconds(5)))), 0u);
}

TEST(Progress, ActivityGoesToThePassAndToTheProgressRecordWhenThereIsOne) {
  using namespace std::chrono;
  const FixedWallClock clock(platform::WallTime(seconds(1700000000)));
  std::vector<ActivityEvent> pass;
  log_activity(pass, nullptr, ActivityKind::Uploaded, "a.txt", std::nullopt, clock);
  SharedProgress progress;
  log_activity(pass, &progress, ActivityKind::Error, "b.txt", "denied", clock);
  ASSERT_EQ(pass.size(), 2u);
  EXPECT_EQ(pass[1], (ActivityEvent{1700000000, ActivityKind::Error, "b.txt", "denied"}));
  // Only the second event was logged with a record, so one is pending against two in the pass.
  // Taking the events also empties the pending list.
  const auto pending = progress.take_activity();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], pass[1]);
  EXPECT_TRUE(progress.take_activity().empty());
}

// A pass of many events keeps the first ones in its own list, and the progress record keeps the
// newest ones until they are taken.
TEST(Progress, AManyEventPassKeepsItsListsBounded) {
  const FixedWallClock clock(platform::WallTime(std::chrono::seconds(1700000000)));
  std::vector<ActivityEvent> pass;
  SharedProgress progress;
  // Enough events to overrun both limits. Each path is its event's index, so the paths at the ends
  // of a list show which stretch was kept.
  const std::size_t events = 3 * kPendingActivityKept + kPassActivityKept;
  for (std::size_t i = 0; i < events; ++i) {
    log_activity(pass, &progress, ActivityKind::Uploaded, std::to_string(i), std::nullopt, clock);
  }
  ASSERT_EQ(pass.size(), kPassActivityKept);
  EXPECT_EQ(pass.back().path, std::to_string(kPassActivityKept - 1));
  const auto pending = progress.take_activity();
  // The pending list may hold anything from one to two times the limit, so the test does not fix
  // when old events are dropped. With n kept, the paths must run from events - n to events - 1.
  ASSERT_GE(pending.size(), kPendingActivityKept);
  ASSERT_LE(pending.size(), 2 * kPendingActivityKept);
  EXPECT_EQ(pending.back().path, std::to_string(events - 1));
  EXPECT_EQ(pending.front().path, std::to_string(events - pending.size()));
}

TEST(Progress, ActivityKindsHaveTheirNames) {
  EXPECT_EQ(activity_kind_name(ActivityKind::RemovedLocal), "removed_local");
  EXPECT_EQ(activity_kind_from_name("trashed_remote"), ActivityKind::TrashedRemote);
  // Names are matched by exact spelling, and the enumerator's own spelling is not one of them.
  EXPECT_FALSE(activity_kind_from_name("Uploaded"));
}

}  // namespace
}  // namespace vandu
