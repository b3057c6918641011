// Scripted faults (status and body, delay, dropped connection, a trickled reply, counts) and the
// request log.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/crypto/base64.h"
#include "tests/support/test_server.h"
#include "tests/testserver/manual_client.h"

namespace vandu::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each test runs against its own server, with one account already signed in and an empty log, so
// log comparisons can be exact.
class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.create_account("f@example.com", "pw"));
    token = sign_in(client, "f@example.com", "pw");
    ASSERT_FALSE(token.empty());
    // Requests made while signing in are logged too. Without this, their entries would come before
    // the ones a test expects.
    ASSERT_TRUE(server.clear_log());
  }

  // Gives -1 when no HTTP reply arrived, which cannot be confused with a real status.
  int me_status() {
    auto reply = client.Get("/api/v1/me", bearer(token));
    return reply ? reply->status : -1;
  }

  // Statuses in the order the requests were logged. A 0 stands for a request without a reply:
  // still in progress, or dropped.
  std::vector<int> logged_statuses() {
    std::vector<int> statuses;
    for (const Json& entry : server.log()) {
      statuses.push_back(entry.at("status").get<int>());
    }
    return statuses;
  }

  // Must stay declared before the client, whose initializer reads the server's base URL. Members
  // are destroyed in reverse order, so the client also goes first.
  ScopedTestServer server;
  httplib::Client client{server.base_url()};
  std::string token;
};

TEST_F(FaultsTest, ScriptedStatusIsServedItsTimesThenTheRealReply) {
  const Json body = {{"error", "busy"}, {"message", "try later"}};
  ASSERT_TRUE(server.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}, {"body", body}, {"times", 2}}));
  for (int i = 0; i < 2; ++i) {
    auto reply = client.Get("/api/v1/me", bearer(token));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(json_of(reply), body);
  }
  auto real = client.Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(json_of(real).at("email"), "f@example.com");
  // The log keeps the status the client was given, whether scripted or real.
  EXPECT_EQ(logged_statuses(), (std::vector<int>{503, 503, 200}));
}

TEST_F(FaultsTest, TextBodyIsSentAsItIs) {
  // A body given as a JSON string goes out raw, without quotes and as text/plain, while the object
  // in the test above comes back as JSON.
  ASSERT_TRUE(server.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 500}, {"body", "<html>oops"}}));
  auto reply = client.Get("/api/v1/seq", bearer(token));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "<html>oops");
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
}

TEST_F(FaultsTest, MatchingByMethodAndPathPrefix) {
  // Three rules at once: the method matches in lower case too, a trailing * matches by prefix, and
  // -1 keeps the fault in force until it is cleared.
  ASSERT_TRUE(
      server.add_fault({{"method", "get"}, {"path", "/api/v1/*"}, {"status", 502}, {"times", -1}}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(me_status(), 502);
  }
  auto seq = client.Get("/api/v1/seq", bearer(token));
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->status, 502);
  // This reaches the real handler and revokes the token, which is why the last request below gets
  // 401 and not 200.
  auto logout = client.Post("/api/v1/auth/logout", bearer(token), "{}", "application/json");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 200) << "a POST does not match a GET fault";

  ASSERT_TRUE(server.clear_faults());
  EXPECT_EQ(me_status(), 401) << "the real reply again (the token was revoked)";
}

TEST_F(FaultsTest, FaultsAreUsedInTheOrderTheyWereAdded) {
  // Without "times" a fault serves one request. The first request matches both faults and takes
  // the older one (500), the second finds only the wildcard left (429), and the third gets the
  // real reply.
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 500}}));
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/*"}, {"status", 429}}));
  EXPECT_EQ(me_status(), 500);
  EXPECT_EQ(me_status(), 429);
  EXPECT_EQ(me_status(), 200);
}

TEST_F(FaultsTest, DelayHoldsTheRealReplyBack) {
  // A delay alone holds back the real reply; together with a status, as in the next fault, it
  // holds back the scripted one.
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"delay_ms", 300}}));
  ASSERT_TRUE(server.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"delay_ms", 200}, {"status", 503}}));

  auto start = steady_clock::now();
  auto delayed = client.Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(delayed);
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(delayed->status, 200);
  EXPECT_EQ(json_of(delayed).at("email"), "f@example.com");

  start = steady_clock::now();
  auto delayed_error = client.Get("/api/v1/seq", bearer(token));
  ASSERT_TRUE(delayed_error);
  EXPECT_GE(steady_clock::now() - start, milliseconds(200));
  EXPECT_EQ(delayed_error->status, 503);
}

TEST_F(FaultsTest, DelayedRequestDoesNotHoldUpOthersAndStopCutsItShort) {
  // Ten minutes, far beyond the slow client's read timeout of 120 seconds, so a 200 can only come
  // from the stop ending the wait.
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"delay_ms", 600000}}));
  // The slow request has its own thread and client, which leaves the shared client free for the
  // request made meanwhile.
  auto slow = std::async(std::launch::async, [&] {
    httplib::Client slow_client(server.base_url());
    slow_client.set_read_timeout(std::chrono::seconds(120));
    auto reply = slow_client.Get("/api/v1/me", bearer(token));
    return reply ? reply->status : -1;
  });
  // Wait until the slow request is inside the server, held by its delay.
  for (int i = 0; i < 1000 && server.log().empty(); ++i) {
    // Polls for roughly ten seconds at least before giving up. This works because a request is
    // logged on arrival, not on completion, and because reading the log adds no entry.
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(logged_statuses(), std::vector<int>{0}) << "still in progress";

  auto seq = client.Get("/api/v1/seq", bearer(token));
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->status, 200);
  // A zero wait only looks at the future: the slow request is still pending, so the other one was
  // answered during its delay.
  EXPECT_EQ(slow.wait_for(milliseconds(0)), std::future_status::timeout);

  // Has to come before get(), which would otherwise block until the slow client's read timeout and
  // yield -1.
  server.server().stop();
  EXPECT_EQ(slow.get(), 200) << "stopping ends the wait, then the request is answered";
}

TEST_F(FaultsTest, ATrickledReplyArrivesWholeAtItsPace) {
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"trickle_bps", 500}}));
  const std::string scripted(2000, 'x');
  ASSERT_TRUE(server.add_fault({{"method", "GET"},
                                {"path", "/api/v1/seq"},
                                {"status", 503},
                                {"body", scripted},
                                {"trickle_bps", 4000}}));

  auto start = steady_clock::now();
  auto real = client.Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(json_of(real).at("email"), "f@example.com");
  // The real body's length is not fixed here, so the bound is computed from it: at 500 bytes per
  // second, 100 bytes would take at least 200 ms.
  EXPECT_GE(steady_clock::now() - start, milliseconds(real->body.size() * 1000 / 500));

  start = steady_clock::now();
  auto slow_error = client.Get("/api/v1/seq", bearer(token));
  ASSERT_TRUE(slow_error);
  EXPECT_EQ(slow_error->status, 503);
  EXPECT_EQ(slow_error->body, scripted);
  // 2000 bytes at 4000 per second take 500 ms.
  EXPECT_GE(steady_clock::now() - start, milliseconds(500));
  EXPECT_EQ(me_status(), 200) << "the fault was spent";
}

TEST_F(FaultsTest, DroppedConnectionIsATransportFailure) {
  ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"drop", true}}));
  auto dropped = client.Get("/api/v1/me", bearer(token));
  EXPECT_FALSE(dropped) << "status " << (dropped ? dropped->status : 0);
  EXPECT_EQ(me_status(), 200);
  // The dropped request is still logged, with status 0.
  EXPECT_EQ(logged_statuses(), (std::vector<int>{0, 200}));
}

TEST_F(FaultsTest, DroppedUploadIsATransportFailure) {
  ASSERT_TRUE(server.add_fault({{"method", "PUT"}, {"path", "/upload/*"}, {"drop", true}}));
  // Any HTTP reply, even an error status, would make the result true, so the check below passes
  // only if the transport itself failed.
  auto dropped = client.Put("/upload/1", std::string(1 << 20, 'x'), "application/octet-stream");
  EXPECT_FALSE(dropped);
}

TEST_F(FaultsTest, MalformedFaultsAreRefused) {
  // Each entry breaks one rule: a missing method or path, a path without its leading slash, a
  // status just outside 100 to 599, a count of 0 or below -1, a negative delay, a drop that is not
  // a boolean, a zero pace, a drop combined with a trickle, and a fault with no effect at all.
  for (const Json& fault : {
           Json{{"path", "/api/v1/me"}, {"status", 500}},
           Json{{"method", "GET"}, {"status", 500}},
           Json{{"method", "GET"}, {"path", "api/v1/me"}, {"status", 500}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 99}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 600}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 500}, {"times", 0}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 500}, {"times", -2}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"delay_ms", -5}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"drop", "yes"}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"trickle_bps", 0}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"drop", true}, {"trickle_bps", 10}},
           Json{{"method", "GET"}, {"path", "/api/v1/me"}},
       }) {
    SCOPED_TRACE(fault.dump());
    auto reply = server.control().Post("/_test/faults", fault.dump(), "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
  }
  // Most of the refused faults name this very request, so a real reply shows that none of them was
  // kept.
  EXPECT_EQ(me_status(), 200);
}

TEST_F(FaultsTest, ControlsAreNeverFaultedNorLogged) {
  // Both patterns also cover the paths of the control requests, and -1 keeps them in force for the
  // rest of the test.
  ASSERT_TRUE(
      server.add_fault({{"method", "GET"}, {"path", "/*"}, {"status", 503}, {"times", -1}}));
  ASSERT_TRUE(
      server.add_fault({{"method", "POST"}, {"path", "/*"}, {"drop", true}, {"times", -1}}));
  EXPECT_EQ(me_status(), 503);
  EXPECT_TRUE(server.set_seq404(false));
  EXPECT_EQ(logged_statuses(), std::vector<int>{503});
}

TEST_F(FaultsTest, LogRecordsRequestsWithoutSecrets) {
  ASSERT_TRUE(
      server.create_account("log@example.com", "secret password", "pbkdf2-sha256", 1000, "246810"));
  ASSERT_TRUE(server.clear_log());
  // Fetching the parameters is a logged request too, hence four entries below with only three
  // other requests in sight.
  ClientKeys keys = derive_keys(json_of(get_params(client, "log@example.com")), "secret password");
  auto login = post_login(client, "log@example.com", keys.auth, "246810");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  const std::string fresh_token = json_of(login).at("token").get<std::string>();
  client.Get("/api/v1/me", bearer(fresh_token));
  // Sent without a token on purpose, to get an entry with "auth" false and status 401.
  client.Get("/api/v1/seq");

  Json log = server.log();
  ASSERT_EQ(log.size(), 4u) << log.dump();
  auto expect_entry = [&](std::size_t i, std::string_view method, std::string_view path, bool auth,
                          int status) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].at("method"), method);
    EXPECT_EQ(log[i].at("path"), path);
    EXPECT_EQ(log[i].at("auth"), auth);
    EXPECT_EQ(log[i].at("status"), status);
    EXPECT_TRUE(log[i].at("query").is_string());
  };
  expect_entry(0, "GET", "/api/v1/auth/params", false, 200);
  expect_entry(1, "POST", "/api/v1/auth/login", false, 200);
  expect_entry(2, "GET", "/api/v1/me", true, 200);
  expect_entry(3, "GET", "/api/v1/seq", false, 401);
  EXPECT_TRUE(log[0].at("query").get<std::string>().starts_with("email=")) << log[0].dump();
  // A request without a query logs an empty string; the field is not left out.
  EXPECT_EQ(log[2].at("query"), "");

  // Searching the whole log as text finds a secret in whichever field it might turn up. The key is
  // binary, so it is looked for in its base64 form.
  const std::string text = log.dump();
  for (const std::string& secret : {fresh_token, token, std::string("secret password"),
                                    std::string("246810"), encode_base64(keys.auth.view())}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }

  ASSERT_TRUE(server.clear_log());
  EXPECT_EQ(server.log(), Json::array());
}

}  // namespace
}  // namespace vandu::testing
