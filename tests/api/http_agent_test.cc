// The HTTP agent against a server of the test's own: its refusals of replies longer than their
// bound, whether announced or only found as they arrive, and of redirects to plain http (each a
// lasting failure, since sending the request again would be refused again), and an exchange
// ended by its stop flag.
#include "core/api/http_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/api/api_client.h"
#include "tests/support/fake_http_server.h"

namespace vandu {
namespace {

constexpr std::size_t kBound = 1024 * 1024;
constexpr std::size_t kStreamed = 64 * 1024 * 1024;

class HttpAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.http().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kBound, 'x'), "application/octet-stream");
    });
    fake_.http().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kBound + 1, 'x'), "application/octet-stream");
    });
    // A body without a stated length that would go on for 64 MiB.
    fake_.http().Get("/streamed", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         const std::string piece(64 * 1024, 'x');
                                         while (streamed_ < kStreamed) {
                                           if (!sink.write(piece.data(), piece.size())) {
                                             return false;
                                           }
                                           streamed_ += piece.size();
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    fake_.http().Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(fake_.base_url() + "/exact");
    });
    // A reply held back until the test lets it go (or a minute has passed).
    fake_.http().Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      held_ = true;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      res.set_content("late", "text/plain");
    });
    fake_.start();
  }

  HttpResult get(const std::string& path) {
    HttpRequest request;
    request.url = fake_.base_url() + path;
    request.max_reply_bytes = kBound;
    return agent_->send(request);
  }

  // These outlive the server's threads, which use them.
  std::atomic<std::size_t> streamed_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  testing::FakeHttpServer fake_;
  std::shared_ptr<const HttpAgent> agent_ = HttpAgent::create();
};

TEST_F(HttpAgentTest, AReplyAsLongAsItsBoundIsRead) {
  auto reply = get("/exact");
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body.size(), kBound);
}

TEST_F(HttpAgentTest, AReplyLongerThanItsBoundIsRefusedAsALastingFailure) {
  for (const char* path : {"/announced", "/streamed"}) {
    SCOPED_TRACE(path);
    auto reply = get(path);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().refused);
    const ApiError error = api_error(reply.error());
    EXPECT_FALSE(is_transient(error));
    EXPECT_EQ(fmt_api_error(error),
              "unexpected response shape: the reply is longer than the 1048576 bytes it may have");
  }
  // The agent hung up long before the end: what was sent is what the connection's buffers
  // took, not the whole body.
  EXPECT_LT(streamed_.load(), kStreamed / 2);
}

TEST_F(HttpAgentTest, ARedirectToPlainHttpIsRefusedAsALastingFailure) {
  auto reply = get("/redirect");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().refused);
  EXPECT_FALSE(is_transient(api_error(reply.error())));
  EXPECT_EQ(reply.error().text, "the server redirected to an address that is not https");
}

TEST_F(HttpAgentTest, AStopEndsAnExchangeThatWaitsForItsReply) {
  std::atomic<bool> stop{false};
  HttpRequest request;
  request.url = fake_.base_url() + "/held";
  request.stop = &stop;
  std::thread stopper([&] {
    while (!held_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
  });
  auto reply = agent_->send(request);
  stopper.join();
  released_ = true;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, kStoppedText);
  EXPECT_FALSE(reply.error().refused);
  EXPECT_TRUE(is_stopped(api_error(reply.error())));
}

TEST_F(HttpAgentTest, AnExchangeWhoseStopIsSetAlreadyIsNeverSent) {
  std::atomic<bool> stop{true};
  HttpRequest request;
  request.url = fake_.base_url() + "/held";
  request.stop = &stop;
  auto reply = agent_->send(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, kStoppedText);
  EXPECT_FALSE(held_);
}

}  // namespace
}  // namespace vandu
