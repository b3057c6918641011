// A value under a mutex of its own, for the fields of the service's shared state: each field is
// taken for the shortest time and never together with another, so no lock order can be broken.
#pragma once

#include <utility>

#include "platform/mutex.h"

namespace vandu {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return value_;
  }
  void set(T value) VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    value_ = std::move(value);
  }
  T exchange(T value) VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return std::exchange(value_, std::move(value));
  }
  // Runs `fn` with the value under the lock; `fn` must not take another field's lock.
  template <typename Fn>
  auto with(Fn&& fn) VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return fn(value_);
  }

 private:
  mutable platform::Mutex mu_;
  T value_ VANDU_GUARDED_BY(mu_){};
};

}  // namespace vandu
