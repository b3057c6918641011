// The retry schedule under a fake clock: waits, attempt counts, and a stop seen within one
// 100 ms step.
#include <gtest/gtest.h>

#include "core/api/http_agent.h"
#include "core/api/retry.h"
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

  // An attempt that its own stop flag ended is not tried again, whoever owns the flag.
  attempts = 0;
  const Result stopped = with_retries(RetryControl{&clock, nullptr}, [&]() -> Result {
    ++attempts;
    return std::unexpected(ApiError::transport(std::string(kStoppedText)));
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(is_stopped(stopped.error()));
}

TEST(Retry, AStopDuringTheSixteenSecondWaitEndsWithinOneStep) {
  platform::FakeClock clock;
  std::atomic<bool> stop = false;
  const auto start = clock.monotonic_now();
  // 1+2+4+8 = 15 s of earlier waits; stop 3 s into the last one.
  clock.on_sleep([&] {
    if (clock.monotonic_now() - start >= 18s) {
      stop = true;
    }
  });
  int attempts = 0;
  const Result result = with_retries(RetryControl{&clock, &stop}, [&]() -> Result {
    ++attempts;
    return std::unexpected(ApiError::server(500, "e", ""));
  });
  EXPECT_EQ(attempts, 5);
  EXPECT_FALSE(result);
  EXPECT_GE(clock.slept(), 18s);
  EXPECT_LE(clock.slept(), 18s + 100ms);
}

}  // namespace
}  // namespace vandu
