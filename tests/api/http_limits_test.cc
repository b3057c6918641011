// The bounds of an exchange, on limits shortened to seconds: a reply that trickles under the
// speed floor ends as a passing failure, chunk transfers included; a reply that is slow but above
// the floor, and a server that takes its time before it answers, are still served; a request
// without file bytes ends at its deadline, while one that carries them has none. Then an upload
// that a server takes in too slowly.
//
// Every exchange here runs under a watchdog that stops it after kWatchdog, so that a bound that
// is missing fails the test within seconds instead of holding it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/api/api_client.h"
#include "core/api/http_agent.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/signed_in.h"
#include "tests/support/test_server.h"

namespace vandu {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr seconds kWatchdog{10};

// The real limits' shape, on a scale of seconds.
HttpLimits short_limits() {
  HttpLimits limits;
  limits.silence = seconds(30);
  limits.floor_bytes_per_second = 1024;
  limits.floor_window = seconds(1);
  limits.deadline = seconds(30);
  return limits;
}

struct Sent {
  HttpResult result;
  milliseconds took;
};

Sent send_watched(const HttpAgent& agent, HttpRequest request) {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  request.stop = &stop;
  std::thread watchdog([&] {
    const auto give_up = steady_clock::now() + kWatchdog;
    while (!done && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    stop = true;
  });
  const auto start = steady_clock::now();
  HttpResult result = agent.send(request);
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  done = true;
  watchdog.join();
  return {std::move(result), took};
}

// A failure of the limit's own, not of the watchdog, and one that the retry schedule retries.
void expect_passing_failure(const Sent& sent, const std::string& text) {
  ASSERT_FALSE(sent.result) << "status " << sent.result->status << " after " << sent.took.count()
                            << " ms";
  EXPECT_EQ(sent.result.error().text, text);
  EXPECT_FALSE(sent.result.error().refused);
  EXPECT_TRUE(is_transient(api_error(sent.result.error())));
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, "slow@example.com");
    ASSERT_TRUE(session_);
  }

  // GET /api/v1/me as the session sends it, through an agent with `limits`.
  Sent get_me(const HttpLimits& limits, bool file_bytes = false) {
    ApiCall call;
    call.path = "/api/v1/me";
    call.carries_file_bytes = file_bytes;
    return send_watched(*HttpAgent::create(limits), build_request(session_->client(), call));
  }

  ::testing::AssertionResult add_fault(Json fault) {
    fault["method"] = "GET";
    fault["path"] = "/api/v1/me";
    return server_.add_fault(fault);
  }

  testing::ScopedTestServer server_;
  SessionRef session_;
};

TEST_F(HttpLimitsTest, ATrickleUnderTheFloorEndsAsAPassingFailure) {
  // 100 bytes a second is above the silence limit's one byte, and 4,000 bytes would take 40 s.
  for (const bool file_bytes : {false, true}) {
    SCOPED_TRACE(file_bytes ? "file bytes" : "API request");
    ASSERT_TRUE(
        add_fault({{"status", 200}, {"body", std::string(4000, 'x')}, {"trickle_bps", 100}}));
    const Sent sent = get_me(short_limits(), file_bytes);
    expect_passing_failure(sent, too_slow_text(short_limits()));
    EXPECT_EQ(too_slow_text(short_limits()),
              "the connection was too slow: less than 1024 bytes a second over 1 seconds");
    EXPECT_LT(sent.took, seconds(4));
  }
  EXPECT_EQ(too_slow_text(HttpLimits{}),
            "the connection was too slow: less than 1024 bytes a second over 60 seconds");
}

TEST_F(HttpLimitsTest, ASlowButSteadyReplyAndAServerAtWorkAreServed) {
  struct Case {
    const char* name;
    Json fault;
    std::size_t body_size;  // 0: the real reply
  };
  const Case cases[] = {
      // Two seconds at three times the floor.
      {"steady", {{"status", 200}, {"body", std::string(6000, 'y')}, {"trickle_bps", 3000}}, 6000},
      // Silent for longer than the floor's window, well within the silence limit.
      {"at work", {{"delay_ms", 2500}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(add_fault(c.fault));
    const Sent sent = get_me(short_limits());
    ASSERT_TRUE(sent.result) << sent.result.error().text;
    EXPECT_EQ(sent.result->status, 200);
    if (c.body_size != 0) {
      EXPECT_EQ(sent.result->body.size(), c.body_size);
    } else {
      EXPECT_NE(sent.result->body.find("slow@example.com"), std::string::npos);
    }
  }
}

TEST_F(HttpLimitsTest, ARequestWithoutFileBytesEndsAtItsDeadline) {
  HttpLimits limits = short_limits();
  limits.deadline = seconds(1);
  const Json faults[] = {
      {{"delay_ms", 3000}},
      // Above the floor all the way, but four seconds long.
      {{"status", 200}, {"body", std::string(8000, 'z')}, {"trickle_bps", 2000}},
  };
  for (const Json& fault : faults) {
    SCOPED_TRACE(fault.dump().substr(0, 60));
    ASSERT_TRUE(add_fault(fault));
    const Sent sent = get_me(limits);
    expect_passing_failure(sent, past_deadline_text(limits));
    EXPECT_LT(sent.took, milliseconds(2500));
  }
  EXPECT_EQ(past_deadline_text(HttpLimits{}), "the request did not finish within 300 seconds");

  // A chunk's transfer has no deadline: only the floor and the silence limit bound it.
  ASSERT_TRUE(add_fault({{"delay_ms", 2000}}));
  const Sent chunk = get_me(limits, /*file_bytes=*/true);
  ASSERT_TRUE(chunk.result) << chunk.result.error().text;
  EXPECT_EQ(chunk.result->status, 200);
}

// A server that takes in an upload at 20 KiB a second, under a floor of 64 KiB a second: once
// the connection's buffers are full, the rest of the body goes out too slowly.
TEST(HttpUploadFloor, AnUploadTakenInUnderTheFloorEnds) {
  std::atomic<bool> cut{false};
  testing::FakeHttpServer fake;
  fake.http().Put("/slow", [&](const httplib::Request&, httplib::Response& res,
                               const httplib::ContentReader& read) {
    const bool whole = read([&](const char*, std::size_t) {
      std::this_thread::sleep_for(milliseconds(200));
      return !cut.load();
    });
    res.set_content(whole ? "taken" : "cut", "text/plain");
  });
  fake.start();

  HttpLimits limits = short_limits();
  limits.floor_bytes_per_second = 64 * 1024;
  const std::string body(32 * 1024 * 1024, 'u');
  HttpRequest request;
  request.method = "PUT";
  request.url = fake.base_url() + "/slow";
  request.body_view = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  request.carries_file_bytes = true;
  const Sent sent = send_watched(*HttpAgent::create(limits), request);
  cut = true;
  expect_passing_failure(sent, too_slow_text(limits));
  EXPECT_LT(sent.took, seconds(5));
}

}  // namespace
}  // namespace vandu
