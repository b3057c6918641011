// The channel on which request workers hand their answers to the window's main thread: any
// number of senders, one receiver that drains it at the start of every frame. Each answer names
// the request it answers by the token the window gave it, and carries either the service's reply
// or the failed request's error text. Posting wakes the frame loop; once the window has closed
// the channel, answers are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/response.h"
#include "ui/waker.h"

namespace vandu::ui {

struct WorkerAnswer {
  std::uint64_t token = 0;
  std::expected<Response, std::string> outcome;
};

class AnswerChannel {
 public:
  explicit AnswerChannel(std::shared_ptr<Waker> waker = nullptr) : waker_(std::move(waker)) {}

  // Any thread.
  void post(WorkerAnswer answer);
  // Every answer waiting, in the order they were posted.
  std::vector<WorkerAnswer> take_all();
  // Later posts are dropped.
  void close();

 private:
  std::mutex mu_;
  std::vector<WorkerAnswer> answers_;
  bool closed_ = false;
  const std::shared_ptr<Waker> waker_;
};

}  // namespace vandu::ui
