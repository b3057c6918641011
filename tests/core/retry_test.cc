// The retry schedule under a fake clock: waits, attempt counts, and a stop seen within one
// 100 ms step.
#include "core/api/retry.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<int, ApiError>;

TEST(Retry, SixTransientFailuresWaitThirtyOneSecondsAndReturnTheLast) {
  platform::FakeClock clock;
  int attempts = 0;
  const Result result = with_retries(RetryControl{&clock, nullptr}, [&]() -> Result {
    ++attempts;
    return std::unexpected(ApiError::server(503, "e" + std::to_string(attempts), ""));
  });
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(clock.slept(), 31s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "e6");
}

TEST(Retry, StopsAtOnceOnSuccessOrOnAFailureThatIsNotTransient) {
  platform::FakeClock clock;
  int attempts = 0;
  const Result ok = with_retries(RetryControl{&clock, nullptr}, [&]() -> Result {
    if (++attempts < 3) {
      return std::unexpected(ApiError::transport("reset"));
    }
    return 42;
  });
  EXPECT_EQ(*ok, 42);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(clock.slept(), 3s);

  attempts = 0;
  const Result not_found = with_retries(RetryControl{&clock, nullptr}, [&]() -> Result {
    ++attempts;
    return std::unexpected(ApiError::server(404, "not_found", ""));
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(not_found.error().status, 404);
}

// The caller's stop flag, or the operation's own halt flag (another part of it failed), set 3 s
// into the last wait (after 1+2+4+8 = 15 s of earlier ones) ends it within one step.
TEST(Retry, AStopOrAHaltDuringTheSixteenSecondWaitEndsWithinOneStep) {
  for (const bool halt_flag : {false, true}) {
    SCOPED_TRACE(halt_flag ? "halt" : "stop");
    platform::FakeClock clock;
    std::atomic<bool> stop = false;
    std::atomic<bool> halt = false;
    const auto start = clock.monotonic_now();
    clock.on_sleep([&] {
      if (clock.monotonic_now() - start >= 18s) {
        (halt_flag ? halt : stop) = true;
      }
    });
    int attempts = 0;
    const Result result = with_retries(RetryControl{&clock, &stop, &halt}, [&]() -> Result {
      ++attempts;
      return std::unexpected(ApiError::server(500, "e", ""));
    });
    EXPECT_EQ(attempts, 5);
    EXPECT_FALSE(result);
    EXPECT_GE(clock.slept(), 18s);
    EXPECT_LE(clock.slept(), 18s + 100ms);
  }
}

}  // namespace
}  // namespace vandu
