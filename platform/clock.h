// Time, behind an interface that tests replace so that waits of seconds take none.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace vandu::platform {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime monotonic_now() const = 0;
  virtual WallTime system_now() const = 0;
  // Blocks the calling thread for `duration` (on a fake clock: advances its time instead).
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The real clocks and a real sleep.
const Clock& real_clock();

// A clock whose time moves only when a test or a sleep moves it. Thread-safe.
class FakeClock : public Clock {
 public:
  FakeClock();

  MonoTime monotonic_now() const override;
  WallTime system_now() const override;
  void sleep_for(std::chrono::milliseconds duration) const override;

  void advance(std::chrono::milliseconds duration);
  // The total time slept through sleep_for since construction.
  std::chrono::milliseconds slept() const;
  // Runs `hook` inside every sleep_for, after time has advanced (a test sets a stop flag here).
  void on_sleep(std::function<void()> hook);

 private:
  mutable std::mutex mu_;
  mutable std::chrono::milliseconds offset_{0};
  mutable std::chrono::milliseconds slept_{0};
  std::function<void()> hook_;
  MonoTime mono_base_;
  WallTime wall_base_;
};

enum class SleepOutcome { Elapsed, Stopped };

// Sleeps until `deadline` in steps of at most 100 ms. When `stop` is given it is tested before
// every step; once it is set the sleep ends at once with Stopped. `halt`, when given, ends the
// sleep in the same way (a flag of the operation's own beside the caller's stop flag).
SleepOutcome sleep_until(const Clock& clock, MonoTime deadline,
                         const std::atomic<bool>* stop = nullptr,
                         const std::atomic<bool>* halt = nullptr);

}  // namespace vandu::platform
