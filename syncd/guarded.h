// A value under a mutex of its own, for the fields of the service's shared state: each field is
// taken for the shortest time and never together with another, so no lock order can be broken.
#pragma once

#include <mutex>
#include <utility>

namespace vandu {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  T exchange(T value) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(value));
  }
  // Runs `fn` with the value under the lock; `fn` must not take another field's lock.
  template <typename Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace vandu
