// The real clock, the fake clock of the tests, and the stoppable sleep built on either.
#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace vandu::platform {

namespace {

class RealClock : public Clock {
 public:
  MonoTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  WallTime system_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) const override {
    std::this_thread::sleep_for(duration);
  }
};

constexpr std::chrono::milliseconds kSleepStep{100};

}  // namespace

const Clock& real_clock() {
  static const RealClock clock;
  return clock;
}

FakeClock::FakeClock()
    : mono_base_(std::chrono::steady_clock::now()), wall_base_(std::chrono::system_clock::now()) {}

MonoTime FakeClock::monotonic_now() const {
  std::lock_guard lock(mu_);
  return mono_base_ + offset_;
}

WallTime FakeClock::system_now() const {
  std::lock_guard lock(mu_);
  return wall_base_ + offset_;
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) const {
  duration = std::max(duration, std::chrono::milliseconds{0});
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    offset_ += duration;
    slept_ += duration;
    hook = hook_;
  }
  // Outside the lock, so that the hook may read or move the clock.
  if (hook) {
    hook();
  }
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mu_);
  offset_ += std::max(duration, std::chrono::milliseconds{0});
}

std::chrono::milliseconds FakeClock::slept() const {
  std::lock_guard lock(mu_);
  return slept_;
}

void FakeClock::on_sleep(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

SleepOutcome sleep_until(const Clock& clock, MonoTime deadline, const std::atomic<bool>* stop,
                         const std::atomic<bool>* halt) {
  for (;;) {
    if ((stop != nullptr && stop->load()) || (halt != nullptr && halt->load())) {
      return SleepOutcome::Stopped;
    }
    MonoTime now = clock.monotonic_now();
    if (now >= deadline) {
      return SleepOutcome::Elapsed;
    }
    // Rounded up, so that a remainder below a millisecond still moves time forward.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    clock.sleep_for(std::min(kSleepStep, left));
  }
}

}  // namespace vandu::platform
