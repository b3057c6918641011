// Transfer-address batches against scripted replies: lifetimes, the cache, "not_pending",
// malformed batches and the rewording of expired addresses.
#include "core/session/transfer_urls.h"

#include <gtest/gtest.h>

#include "tests/support/signed_in.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;

class TransferUrlsTest : public ::testing::Test {
 protected:
  // The session is given the address of clock_, so session and transfer objects age by the same
  // fake time.
  void SetUp() override {
    session_ = testing::signed_in_session(server_, "urls@example.com", &clock_);
    ASSERT_TRUE(session_);
  }

  // Scripts the next batch reply for node "n".
  void script_batch(const Json& body, int status = 200) {
    // A fault answers one request, so a test calls this once for each batch request it expects.
    ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                   {"path", "/api/v1/nodes/n/upload-url"},
                                   {"status", status},
                                   {"body", body}}));
  }

  // Both ends are included: batch_of(0, 4) holds five addresses and batch_of(1, 1) holds one.
  Json batch_of(std::uint64_t from, std::uint64_t to) {
    Json urls = Json::array();
    for (std::uint64_t i = from; i <= to; ++i) {
      urls.push_back({{"index", i}, {"url", "/t/" + std::to_string(i)}, {"auth", false}});
    }
    return {{"urls", urls}};
  }

  // Counts over the whole test, not for one TransferUrls. An unchanged count after transfer_url
  // means that the answer came without a request.
  std::size_t batch_requests() {
    std::size_t n = 0;
    for (const Json& entry : server_.log()) {
      n += entry["path"] == "/api/v1/nodes/n/upload-url";
    }
    return n;
  }

  // Members are destroyed in reverse order, so the session goes first, while the clock and server
  // it uses still exist. Keep session_ last.
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  SessionRef session_;
};

TEST_F(TransferUrlsTest, LifetimeFollowsTheStatedExpiry) {
  // Addresses are used for less time than the server states: 200 s gives 80 s, 100 s gives 30 s
  // and 600 s gives 300 s. Zero, a negative number and no expiry at all give 300 s, rather than a
  // lifetime that has already ended.
  const std::pair<std::optional<int>, std::chrono::seconds> cases[] = {
      {100, 30s}, {600, 300s}, {200, 80s}, {0, 300s}, {std::nullopt, 300s}, {-5, 300s}};
  for (const auto& [expires_in, lifetime] : cases) {
    // A new object for each case, since the cache of the previous one would answer chunk 0 without
    // reading the new reply.
    TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 5, clock_);
    Json body = batch_of(0, 4);
    if (expires_in) {
      body["expires_in"] = *expires_in;
    }
    script_batch(body);
    auto target = transfer_url(urls, 0);
    // There are two levels: the outer value says that the call did not fail, the inner one that
    // there is an address for this chunk.
    ASSERT_TRUE(target && *target);
    EXPECT_EQ((*target)->url, "/t/0");
    EXPECT_EQ(urls.lifetime, lifetime) << (expires_in ? *expires_in : -1);
  }
}

TEST_F(TransferUrlsTest, ABatchServesItsChunksUntilItsAddressesAgeOut) {
  TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 40, clock_);
  script_batch(batch_of(0, 31));
  // Only the first of these 32 calls sends a request; chunks 1 to 31 are answered from the cache.
  for (std::uint64_t i = 0; i < 32; ++i) {
    auto target = transfer_url(urls, i);
    ASSERT_TRUE(target && *target) << i;
  }
  EXPECT_EQ(batch_requests(), 1u);
  // The request for chunk 32 asks for 32..39.
  script_batch(batch_of(32, 39));
  ASSERT_TRUE(*transfer_url(urls, 32));
  EXPECT_EQ(batch_requests(), 2u);

  // batch_of states no expiry, so the lifetime is 300 s. An age of exactly 300 s already counts as
  // too old.
  clock_.advance(300s);  // every address is now too old
  // Chunk 5 was in the first batch, yet it needs a new request, and the batch now starts at the
  // chunk asked for: 5 to 36 is again 32 addresses.
  script_batch(batch_of(5, 36));
  ASSERT_TRUE(*transfer_url(urls, 5));
  EXPECT_EQ(batch_requests(), 3u);
}

TEST_F(TransferUrlsTest, NotPendingTurnsBatchingOffForTheRestOfTheTransfer) {
  TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 3, clock_);
  // This 404 is an answer and not a failure: the call succeeds with no address, and the caller has
  // to send the chunk another way.
  script_batch({{"error", "not_pending"}}, 404);
  auto none = transfer_url(urls, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(urls.batching_off);
  // Chunk 1 gets the same answer without a request, which the unchanged count of 1 shows.
  EXPECT_FALSE(*transfer_url(urls, 1));
  EXPECT_EQ(batch_requests(), 1u);

  // A new object, because batching_off is kept per transfer. The status is again 404 but the code
  // differs, so it is the code that decides between turning batching off and failing.
  TransferUrls other = new_transfer_urls(*session_, "n", TransferDirection::Upload, 3, clock_);
  script_batch({{"error", "gone"}}, 404);
  auto failed = transfer_url(other, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "gone");
  EXPECT_FALSE(other.batching_off);

  // With no chunks there is nothing to ask for, so no reply is scripted here.
  TransferUrls empty = new_transfer_urls(*session_, "n", TransferDirection::Upload, 0, clock_);
  EXPECT_FALSE(*transfer_url(empty, 0));
}

TEST_F(TransferUrlsTest, MalformedBatchesFailWholeAndAMissingIndexFallsBack) {
  struct Case {
    Json body;
    std::string error;
  };
  // An index of -1 is reported like an absent one, since only a non-negative number can name a
  // chunk. The other fields are reported by name, with a wrong type told apart from a missing
  // field.
  const Case cases[] = {
      {{{"nothing", 1}}, "missing urls"},
      {{{"urls", {{{"url", "/t"}, {"auth", false}}}}}, "missing index"},
      {{{"urls", {{{"index", -1}, {"url", "/t"}, {"auth", false}}}}}, "missing index"},
      {{{"urls", {{{"index", 0}, {"url", "/t"}}}}}, "missing field `auth`"},
      {{{"urls", {{{"index", 0}, {"url", 5}, {"auth", false}}}}},
       "invalid type: integer, expected a string for key `url`"},
  };
  for (const Case& c : cases) {
    TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 2, clock_);
    script_batch(c.body);
    auto result = transfer_url(urls, 0);
    ASSERT_FALSE(result) << c.body.dump();
    EXPECT_EQ(result.error().kind, ApiError::Kind::BadShape);
    EXPECT_EQ(result.error().text, c.error);
  }
  TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 2, clock_);
  // The batch is well formed but leaves out the chunk that was asked for. That is no error: chunk
  // 0 has no address, and batching stays on for chunk 1.
  script_batch(batch_of(1, 1));
  auto missing = transfer_url(urls, 0);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(*transfer_url(urls, 1));  // stored although outside what was asked
}

TEST_F(TransferUrlsTest, AFailedAddressIsForgottenAndAnExpiredOneBecomesTransient) {
  TransferUrls urls = new_transfer_urls(*session_, "n", TransferDirection::Upload, 2, clock_);
  script_batch(batch_of(0, 1));
  // This one request fills the cache for chunks 0 and 1, so both discards below have an entry to
  // remove.
  ASSERT_TRUE(*transfer_url(urls, 0));

  // A 403 from an address used without the token is reworded as a transport error. That makes it
  // transient, so a retry can fetch a fresh address in place of the forgotten one.
  const ApiError expired =
      discard_transfer_url(urls, 0, false, ApiError::server(403, "expired", ""));
  EXPECT_EQ(expired.kind, ApiError::Kind::Transport);
  EXPECT_EQ(fmt_api_error(expired), "network error: the transfer address expired");
  EXPECT_TRUE(is_transient(expired));
  EXPECT_FALSE(urls.cache.contains(0));

  // Here the token went along and the code is "forbidden", so the 403 is passed on unchanged and
  // is not worth a retry. The address is forgotten all the same.
  const ApiError with_token =
      discard_transfer_url(urls, 1, true, ApiError::server(403, "forbidden", ""));
  EXPECT_EQ(with_token.status, 403);
  EXPECT_FALSE(is_transient(with_token));
  EXPECT_FALSE(urls.cache.contains(1));
}

}  // namespace
}  // namespace vandu
