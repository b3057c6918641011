// A stop ends a pass wherever it waits on the server: the server holds the request for far longer
// than the test may take, the stop is asked for once the request is under way, and the pass must
// end long before the server would answer. The time-outs here are only a safety net.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/crypto/random.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;

// Far longer than any pass of these tests may take.
constexpr int kHeldMs = 600'000;
// Generous, yet shorter than the 90 s after which a transfer counts as stalled, so that only the
// stop can end the pass in time.
constexpr auto kSafetyNet = 60s;

class PassStopTest : public testing::PassFixture {
 protected:
  // Runs a pass while the server holds every request of `method` on `path`, and asks it to stop
  // once the first such request has reached the server.
  std::expected<SyncSummary, SyncError> pass_stopped_while_waiting(const std::string& method,
                                                                   const std::string& path) {
    EXPECT_TRUE(server_.add_fault(
        {{"method", method}, {"path", path}, {"delay_ms", kHeldMs}, {"times", -1}}));
    auto pass = std::async(std::launch::async, [this] {
      return run_sync_pass(*session_, folder_, control_, nullptr, env());
    });
    const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
    while (!held(method, path) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(held(method, path)) << "the request never reached the server";
    stop_->store(true);
    EXPECT_EQ(pass.wait_for(kSafetyNet), std::future_status::ready)
        << "the stopped pass did not end";
    return pass.get();
  }

  // The next pass, with nothing held, finishes the work.
  void expect_the_next_pass_to_finish() {
    ASSERT_TRUE(server_.clear_faults());
    stop_->store(false);
    pass();
    expect_quiet();
  }

 private:
  bool held(const std::string& method, const std::string& path) {
    const std::string prefix = path.ends_with('*') ? path.substr(0, path.size() - 1) : path;
    for (const Json& entry : server_.log()) {
      if (entry["method"] == method && entry["path"].get<std::string>().starts_with(prefix)) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(PassStopTest, AStopEndsAPassWaitingForTheChangeFeed) {
  auto stopped = pass_stopped_while_waiting("GET", "/api/v1/changes");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_cancellation(stopped.error())) << fmt_sync_error(stopped.error());
  expect_the_next_pass_to_finish();
}

TEST_F(PassStopTest, AStopEndsAFileBeingSent) {
  const Bytes contents = random_bytes(kChunkSize + 1);
  write("big.bin", std::string(contents.begin(), contents.end()));
  auto stopped = pass_stopped_while_waiting("PUT", "/t/*");
  ASSERT_TRUE(stopped) << fmt_sync_error(stopped.error());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->uploaded, 0u);
  EXPECT_TRUE(stopped->errors.empty()) << stopped->errors.front();
  expect_the_next_pass_to_finish();
  EXPECT_EQ(web_contents("big.bin"), std::string(contents.begin(), contents.end()));
}

TEST_F(PassStopTest, AStopEndsAFileBeingFetched) {
  const Bytes contents = random_bytes(kChunkSize + 1);
  web_file("big.bin", std::string(contents.begin(), contents.end()));
  auto stopped = pass_stopped_while_waiting("GET", "/t/*");
  ASSERT_TRUE(stopped) << fmt_sync_error(stopped.error());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->downloaded, 0u);
  EXPECT_TRUE(stopped->errors.empty()) << stopped->errors.front();
  expect_the_next_pass_to_finish();
  EXPECT_EQ(read("big.bin"), std::string(contents.begin(), contents.end()));
}

}  // namespace
}  // namespace vandu
