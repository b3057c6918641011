// A clock whose wall time a test sets to any moment (a UTC midnight, say); its monotonic time
// and its sleeps behave like FakeClock's.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace vandu::testing {

class SetClock : public platform::Clock {
 public:
  // Unix seconds.
  void set(std::int64_t seconds) {
    std::lock_guard lock(mu_);
    wall_ = platform::WallTime(std::chrono::seconds(seconds));
  }

  platform::MonoTime monotonic_now() const override { return fake_.monotonic_now(); }
  platform::WallTime system_now() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  void sleep_for(std::chrono::milliseconds duration) const override { fake_.sleep_for(duration); }

 private:
  mutable std::mutex mu_;
  platform::WallTime wall_;
  platform::FakeClock fake_;
};

}  // namespace vandu::testing
