// A service of the test's own on a real socket in the test's runtime folder: each connection
// reads one request line and gets the next scripted reply, written as the bytes given (so that
// broken framing can be scripted), or is held open without an answer until the test releases it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/unix_socket.h"

namespace vandu::ui::testing {

// No answer: the connection is held open.
inline const std::optional<std::string> kNeverAnswer = std::nullopt;

class FakeService {
 public:
  // Listens on the socket of pipe name `name`; fails the test when it cannot.
  FakeService(const platform::Environment& env, const std::string& name);
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService();

  // Replies for the coming connections, in order; a connection beyond them is closed unanswered.
  void script(std::vector<std::optional<std::string>> replies);
  // The request lines read so far.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  // Closes every held connection, whose client then reads the end of the stream.
  void release();

 private:
  void run();

  std::unique_ptr<platform::UnixListener> listener_;
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> replies_;
  std::vector<std::string> requests_;
  std::vector<std::unique_ptr<platform::UnixStream>> held_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Waits until `done` holds, checking every few milliseconds; false after a generous limit.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vandu::ui::testing
