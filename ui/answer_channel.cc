// The answer channel.
#include "ui/answer_channel.h"

#include <utility>

namespace vandu::ui {

// Hands answers between threads under one mutex; the wake comes after the lock is released, so a
// woken receiver need not wait for the poster.
void AnswerChannel::post(WorkerAnswer answer) {
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return;
    }
    answers_.push_back(std::move(answer));
  }
  if (waker_) {
    waker_->wake();
  }
}

std::vector<WorkerAnswer> AnswerChannel::take_all() {
  std::lock_guard lock(mu_);
  return std::exchange(answers_, {});
}

void AnswerChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  answers_.clear();
}

}  // namespace vandu::ui
