// Wakes the window's frame loop from any thread. A worker that has posted an answer calls it so
// that the answer is applied in the next frame instead of after the loop's idle wait.
#pragma once

namespace vandu::ui {

class Waker {
 public:
  virtual ~Waker() = default;
  // Thread-safe; returns at once.
  virtual void wake() = 0;
};

}  // namespace vandu::ui
