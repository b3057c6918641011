// A request, from any thread, that the window come forward: restored when minimised, shown and
// focused by the frame loop on its next turn. A request that comes before the window is open is
// kept for its first frame.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "ui/waker.h"

namespace vandu::ui {

class RaiseSignal {
 public:
  // Any thread.
  void post() {
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(mu_);
      raised_ = true;
      waker = waker_;
    }
    if (waker) {
      waker->wake();
    }
  }
  // Whether a request came since the last call.
  bool take() {
    std::lock_guard lock(mu_);
    return std::exchange(raised_, false);
  }
  // The frame loop's waker, once there is one.
  void wake_with(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
  }

 private:
  std::mutex mu_;
  bool raised_ = false;
  std::shared_ptr<Waker> waker_;
};

}  // namespace vandu::ui
