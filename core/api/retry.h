// The retry schedule of network steps: at most six attempts, waiting 1, 2, 4, 8 and 16 seconds
// before the retries, and only after a transient failure (no reply, 408, 429, 500 and above).
//
// The waits are slept in steps of 100 ms against a deadline, so that a stop flag is seen at
// once. A stopped wait ends the operation with the last failure; the caller, which owns the
// flag, turns that into its stop outcome.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <type_traits>

#include "core/api/api_error.h"
#include "platform/clock.h"

namespace vandu {

inline constexpr std::array<std::chrono::milliseconds, 5> kRetryWaits = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8), std::chrono::seconds(16)};

struct RetryControl {
  const platform::Clock* clock = &platform::real_clock();
  const std::atomic<bool>* stop = nullptr;  // none: the operation cannot be stopped
  // Ends the waits as the stop flag does: set by the operation itself when another of its parts
  // has failed, so that the rest gives up at once.
  const std::atomic<bool>* halt = nullptr;
};

// Runs `attempt` (returning std::expected<T, ApiError>) until it succeeds, fails in a way that
// is not transient, or has failed six times.
template <typename Attempt>
auto with_retries(const RetryControl& control, Attempt&& attempt)
    -> std::invoke_result_t<Attempt&> {
  auto result = attempt();
  for (const auto wait : kRetryWaits) {
    if (result || !is_transient(result.error())) {
      return result;
    }
    const auto deadline = control.clock->monotonic_now() + wait;
    if (platform::sleep_until(*control.clock, deadline, control.stop, control.halt) ==
        platform::SleepOutcome::Stopped) {
      return result;
    }
    result = attempt();
  }
  return result;
}

}  // namespace vandu
