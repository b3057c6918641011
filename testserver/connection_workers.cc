/*
 * Hands jobs from a locked queue to worker threads that are started on demand. A job is queued
 * first, and a thread is added only when the queue outnumbers the waiting workers; workers run
 * their jobs with the mutex released.
 */
#include "testserver/connection_workers.h"

#include <algorithm>
#include <exception>

namespace vandu::testserver {

ConnectionWorkers::ConnectionWorkers(std::size_t most, platform::PanicLog log)
    : most_(std::max<std::size_t>(most, 1)), log_(std::move(log)) {}

ConnectionWorkers::~ConnectionWorkers() {
  shutdown();
}

void ConnectionWorkers::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // A notified worker counts as idle until it wakes, but its job is still queued too, so the
    // comparison holds: 3 jobs against 2 idle workers need one more.
    if (jobs_.size() > idle_ && threads_.size() < most_) {
      try {
        threads_.push_back(platform::spawn_thread(
            "testserver-io", [this] { work(); }, log_));
      } catch (const std::exception& e) {
        // The job waits for a worker that is there already.
        if (log_) {
          log_(e.what());
        }
      }
    }
  }
  ready_.notify_one();
}

void ConnectionWorkers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Swapped out so that the destructor's call after an explicit shutdown finds nothing to join.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

void ConnectionWorkers::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) {
      return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    platform::run_guarded(job, log_);
    lock.lock();
  }
}

}  // namespace vandu::testserver
