// A small HTTP server of a test's own, for replies that the test server never gives: a feed that
// pages for ever, a body longer than any reply may be, a redirect to a refused address. It
// listens on 127.0.0.1 and a free port, and serves on a thread of its own from start() until
// the object goes away.
//
//   testing::FakeHttpServer fake;
//   fake.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   fake.start();
//   ... send requests to fake.base_url() + "/x" ...
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vandu::testing {

class FakeHttpServer {
 public:
  FakeHttpServer() = default;
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer() {
    http_.stop();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Handlers are added here before start().
  httplib::Server& http() { return http_; }

  // A server that cannot start is a test failure (and base_url() leads nowhere).
  void start() {
    port_ = http_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      ADD_FAILURE() << "the fake server cannot listen";
      return;
    }
    thread_ = std::thread([this] {
      http_.listen_after_bind();
      listen_returned_ = true;
    });
    // stop() reaches only a running accept loop, so wait for it to begin.
    while (!http_.is_running() && !listen_returned_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!http_.is_running()) {
      ADD_FAILURE() << "the fake server ended at once";
    }
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server http_;
  std::thread thread_;
  std::atomic<bool> listen_returned_{false};
  int port_ = -1;
};

}  // namespace vandu::testing
