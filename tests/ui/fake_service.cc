#include "tests/ui/fake_service.h"

#include <gtest/gtest.h>

#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"

namespace vandu::ui::testing {

FakeService::FakeService(const platform::Environment& env, const std::string& name) {
  auto path = pipe_path(env, name);
  if (!path) {
    ADD_FAILURE() << path.error().text();
    return;
  }
  auto listener = platform::UnixListener::listen(*path, pipe_lock_path(*path));
  if (!listener) {
    ADD_FAILURE() << listener.error().text();
    return;
  }
  listener_ = std::make_unique<platform::UnixListener>(std::move(*listener));
  thread_ = std::thread([this] { run(); });
}

FakeService::~FakeService() {
  // Without a listener the constructor started no thread, so there is nothing to stop or join.
  if (listener_) {
    listener_->stop();
    release();
    thread_.join();
  }
}

void FakeService::script(std::vector<std::optional<std::string>> replies) {
  std::lock_guard lock(mu_);
  replies_.assign(replies.begin(), replies.end());
}

std::vector<std::string> FakeService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeService::release() {
  std::lock_guard lock(mu_);
  for (const auto& stream : held_) {
    stream->shut_down();
  }
  held_.clear();
}

void FakeService::run() {
  for (;;) {
    auto next = listener_->accept();
    if (!next) {
      continue;
    }
    if (!*next) {
      return;
    }
    auto stream = std::make_unique<platform::UnixStream>(std::move(**next));
    std::string line;
    // A request that cannot be read is recorded as what arrived of it.
    (void)LineReader(*stream).read_line(line);
    std::optional<std::string> reply;
    bool scripted = false;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::string(without_trailing_white_space(line)));
      if (!replies_.empty()) {
        scripted = true;
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    ++connections_;
    if (scripted && !reply) {
      std::lock_guard lock(mu_);
      held_.push_back(std::move(stream));
      continue;
    }
    if (reply) {
      (void)stream->write_all(*reply);  // the window may have given up on it
    }
  }
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so it runs once even with a limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vandu::ui::testing
