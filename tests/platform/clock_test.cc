/*
 * Checks timed waiting with almost no real waiting. A fake clock, whose time moves only through
 * advance and sleep_for, is tested first and then used to watch sleep_until cut a wait into short
 * steps. A hook called for each sleep records the time reached and can set a stop or halt flag in
 * the middle of a wait, which shows when the flags take effect. The last test makes one short wait
 * on the real clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vandu::platform {
namespace {

using std::chrono::milliseconds;

TEST(FakeClockTest, TimeMovesOnlyWhenMoved) {
  FakeClock clock;
  MonoTime mono = clock.monotonic_now();
  WallTime wall = clock.system_now();
  EXPECT_EQ(clock.monotonic_now(), mono);

  clock.advance(milliseconds(250));
  EXPECT_EQ(clock.monotonic_now() - mono, milliseconds(250));
  EXPECT_EQ(clock.system_now() - wall, milliseconds(250));
  // Advancing moves both clocks but does not count as sleep.
  EXPECT_EQ(clock.slept(), milliseconds(0));

  clock.sleep_for(milliseconds(40));
  EXPECT_EQ(clock.monotonic_now() - mono, milliseconds(290));
  EXPECT_EQ(clock.slept(), milliseconds(40));
}

TEST(FakeClockTest, ConcurrentSleepsAreAllCounted) {
  FakeClock clock;
  MonoTime start = clock.monotonic_now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) {
        clock.sleep_for(milliseconds(1));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Four threads sleep 1000 times for 1 ms each; additions that were not synchronised could get
  // lost and leave the total below 4000.
  EXPECT_EQ(clock.slept(), milliseconds(4000));
  EXPECT_EQ(clock.monotonic_now() - start, milliseconds(4000));
}

// Records the fake time of every step of a sleep, as seen from the on_sleep hook.
class SleepUntilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = clock_.monotonic_now();
    // The hook runs once the sleep has moved the time, so a first sleep of 100 ms is recorded as
    // 100, not 0.
    clock_.on_sleep([this] {
      steps_.push_back(std::chrono::duration_cast<milliseconds>(clock_.monotonic_now() - start_));
    });
  }

  FakeClock clock_;
  MonoTime start_;
  std::vector<milliseconds> steps_;
};

TEST_F(SleepUntilTest, FullSleepGoesInStepsOf100Ms) {
  EXPECT_EQ(sleep_until(clock_, start_ + milliseconds(350)), SleepOutcome::Elapsed);
  EXPECT_EQ(steps_, (std::vector<milliseconds>{milliseconds(100), milliseconds(200),
                                               milliseconds(300), milliseconds(350)}));
  EXPECT_EQ(clock_.slept(), milliseconds(350));
}

TEST_F(SleepUntilTest, StopSetDuringTheSleepEndsItAtTheNextStep) {
  std::atomic<bool> stop{false};
  // This hook takes the place of the one from SetUp; with both in use each sleep would add two
  // steps and the count of 3 would not mean the third sleep.
  clock_.on_sleep([this, &stop] {
    steps_.push_back(std::chrono::duration_cast<milliseconds>(clock_.monotonic_now() - start_));
    if (steps_.size() == 3) {
      stop = true;
    }
  });
  EXPECT_EQ(sleep_until(clock_, start_ + milliseconds(5000), &stop), SleepOutcome::Stopped);
  EXPECT_EQ(clock_.slept(), milliseconds(300));
  EXPECT_EQ(clock_.monotonic_now() - start_, milliseconds(300));
}

TEST_F(SleepUntilTest, AHaltFlagEndsTheSleepAsTheStopFlagDoes) {
  const std::atomic<bool> stop{false};
  std::atomic<bool> halt{false};
  clock_.on_sleep([this, &halt] {
    steps_.push_back(std::chrono::duration_cast<milliseconds>(clock_.monotonic_now() - start_));
    if (steps_.size() == 2) {
      halt = true;
    }
  });
  EXPECT_EQ(sleep_until(clock_, start_ + milliseconds(5000), &stop, &halt), SleepOutcome::Stopped);
  EXPECT_EQ(clock_.slept(), milliseconds(200));
  // The stop flag may be null. The halt flag is still set, so this call returns before any sleep
  // and the total stays at 200 ms.
  EXPECT_EQ(sleep_until(clock_, start_ + milliseconds(5000), nullptr, &halt),
            SleepOutcome::Stopped);
  EXPECT_EQ(clock_.slept(), milliseconds(200));
}

TEST_F(SleepUntilTest, StopAlreadySetDoesNotSleep) {
  std::atomic<bool> stop{true};
  EXPECT_EQ(sleep_until(clock_, start_ + milliseconds(5000), &stop), SleepOutcome::Stopped);
  EXPECT_TRUE(steps_.empty());
}

TEST_F(SleepUntilTest, PastDeadlineDoesNotSleep) {
  clock_.advance(milliseconds(10));
  EXPECT_EQ(sleep_until(clock_, start_), SleepOutcome::Elapsed);
  EXPECT_TRUE(steps_.empty());
}

TEST_F(SleepUntilTest, SubMillisecondRemainderStillEnds) {
  // The 1500 us are rounded up to one sleep of 2 ms. Rounded down, the wait would sleep 1 ms and
  // then 0 ms for the remaining half, over and over, and the fake time would never reach the
  // deadline.
  EXPECT_EQ(sleep_until(clock_, start_ + std::chrono::microseconds(1500)), SleepOutcome::Elapsed);
  EXPECT_EQ(steps_, (std::vector<milliseconds>{milliseconds(2)}));
}

TEST(RealClockTest, SleepUntilReachesTheDeadline) {
  const Clock& clock = real_clock();
  MonoTime deadline = clock.monotonic_now() + milliseconds(20);
  EXPECT_EQ(sleep_until(clock, deadline), SleepOutcome::Elapsed);
  // Only the lower bound is checked, since a real sleep may overrun by an unknown amount.
  EXPECT_GE(clock.monotonic_now(), deadline);
}

}  // namespace
}  // namespace vandu::platform
