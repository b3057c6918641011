// The threads that serve the server's connections. The HTTP library gives every open connection
// a thread of its own until the connection closes, so a fixed pool lets idle or half-open
// connections (a client that connected and sent nothing yet, or half a request) hold every
// thread for their time-outs while real requests wait in the queue. These workers grow instead:
// a connection that finds every worker busy gets a new one, up to a bound far above what tests
// and benchmarks keep open, and workers that finish wait for the next connection.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace vandu::testserver {

class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  // At most `most` threads; `log` reports a job that threw and a thread that could not start.
  ConnectionWorkers(std::size_t most, platform::PanicLog log);
  ~ConnectionWorkers() override;
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  void enqueue(std::function<void()> job) override;
  // Runs the queued jobs to their end and joins every thread.
  void shutdown() override;

 private:
  void work();

  const std::size_t most_;
  const platform::PanicLog log_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_
  std::size_t idle_ = 0;                    // threads waiting for a job; guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
};

}  // namespace vandu::testserver
