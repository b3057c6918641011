// The HTTP agent's own refusals against a server of the test's own: replies longer than their
// bound, whether announced or only found as they arrive, and redirects to plain http. Each is a
// lasting failure, since sending the request again would be refused again.
#include "core/api/http_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
    fake_.start();
  }

  HttpResult get(const std::string& path) {
    HttpRequest request;
    request.url = fake_.base_url() + path;
    request.max_reply_bytes = kBound;
    return agent_->send(request);
  }

  std::atomic<std::size_t> streamed_{0};  // outlives the server's threads, which count into it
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

}  // namespace
}  // namespace vandu
