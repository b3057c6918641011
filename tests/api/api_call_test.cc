// Calls of the API client against a server of the test's own: a commit, once sent, is read to
// its reply even when the client is asked to stop meanwhile, so that a change the server made is
// never taken for one it did not make; asked to stop before it is sent, it is never sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/api/api_client.h"
#include "tests/support/fake_http_server.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;

class ApiCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server makes its change, then the stop comes while the reply is still on its way:
    // longer than the agent takes to notice a stop.
    fake_.http().Post("/api/v1/change", [this](const httplib::Request&, httplib::Response& res) {
      ++changes_;
      stop_ = true;
      std::this_thread::sleep_for(1500ms);
      res.set_content("{}", "application/json");
    });
    fake_.start();
    client_ = new_api_client(fake_.base_url());
    client_.stop = &stop_;
  }

  std::expected<HttpResponse, ApiError> change(bool commit) {
    ApiCall call;
    call.method = "POST";
    call.path = "/api/v1/change";
    call.authorized = false;
    call.body = OrderedJson::object();
    call.commit = commit;
    return send_call(client_, call);
  }

  std::atomic<int> changes_{0};
  std::atomic<bool> stop_{false};
  testing::FakeHttpServer fake_;
  ApiClient client_;
};

TEST_F(ApiCallTest, ACommitIsReadToItsReplyAfterAStop) {
  auto reply = change(/*commit=*/true);
  ASSERT_TRUE(reply) << fmt_api_error(reply.error());
  EXPECT_EQ(changes_.load(), 1);
}

TEST_F(ApiCallTest, AnyOtherCallEndsAtTheStop) {
  auto reply = change(/*commit=*/false);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(is_stopped(reply.error()));
}

TEST_F(ApiCallTest, ACommitAskedToStopBeforeItIsSentIsNeverSent) {
  stop_ = true;
  auto reply = change(/*commit=*/true);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(is_stopped(reply.error()));
  EXPECT_EQ(changes_.load(), 0);
}

}  // namespace
}  // namespace vandu
