// The bearer check and the signed-in account's endpoints, with the controls that change an
// account (suspend, lock, wipe) and the /seq switch.
#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/testserver/manual_client.h"

namespace vandu::testing {
namespace {

class AccountTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs with an empty token.
  void SetUp() override {
    ASSERT_TRUE(server.create_account("me@example.com", "pw"));
    token = sign_in(client, "me@example.com", "pw");
    ASSERT_FALSE(token.empty());
  }

  // Sends the current value of `token`, so a test that assigns another one reads as that account
  // from then on. A wrong status is only a non-fatal failure and the body is still returned.
  // Without a reply the result is a null Json, on which a later at() throws and fails the test.
  Json get_json(const std::string& path, int expected_status) {
    auto reply = client.Get(path, bearer(token));
    if (!reply) {
      ADD_FAILURE() << "no reply for " << path;
      return nullptr;
    }
    EXPECT_EQ(reply->status, expected_status) << path << ": " << reply->body;
    return json_of(reply);
  }

  ScopedTestServer server;
  // Must stay below `server`: members are initialised in declaration order and this one calls
  // server.base_url().
  httplib::Client client{server.base_url()};
  std::string token;
};

TEST_F(AccountTest, BadTokensAreUnauthorized) {
  // Each entry breaks the header differently: absent, scheme alone, wrong scheme, no scheme, an
  // unknown token of 64 zeros, and text after the token. Three of them contain the live token, so
  // a check that merely searched the header for it would fail here.
  const std::vector<httplib::Headers> bad = {
      {},
      {{"Authorization", "Bearer"}},
      {{"Authorization", "Bearer "}},
      {{"Authorization", "Basic " + token}},
      {{"Authorization", token}},
      {{"Authorization", "Bearer " + std::string(64, '0')}},
      {{"Authorization", "Bearer " + token + " extra"}},
  };
  // The last path does not exist and still has to give 401, not 404: the bearer check comes before
  // the endpoint lookup.
  for (const std::string path :
       {"/api/v1/me", "/api/v1/seq", "/api/v1/auth/logout", "/api/v1/no/such/endpoint"}) {
    for (const httplib::Headers& headers : bad) {
      // An empty header map has no first element to dereference, hence the separate text for it.
      SCOPED_TRACE(path + " with " +
                   (headers.empty() ? std::string("no header") : headers.begin()->second));
      auto reply = path == "/api/v1/auth/logout"
                       ? client.Post(path, headers, "{}", "application/json")
                       : client.Get(path, headers);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 401);
      EXPECT_EQ(json_of(reply).at("error"), "unauthorized");
    }
  }
}

TEST_F(AccountTest, UnknownPathsAreNotFoundOnceSignedIn) {
  for (const std::string path : {"/api/v1/nope", "/api/v1/me/more", "/nope"}) {
    SCOPED_TRACE(path);
    Json error = get_json(path, 404);
    EXPECT_EQ(error.at("error"), "not_found");
  }
  // A known path with the wrong method counts as unknown, so it gives 404 and not 405.
  auto wrong_method = client.Post("/api/v1/me", bearer(token), "{}", "application/json");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 404);
}

TEST_F(AccountTest, LogoutRevokesOnlyThatToken) {
  // Both tokens belong to the same account, so a logout that revoked by account would fail the
  // last check.
  std::string second = sign_in(client, "me@example.com", "pw");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, token);

  auto logout = client.Post("/api/v1/auth/logout", bearer(token), "{}", "application/json");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 200);
  EXPECT_EQ(json_of(logout), Json::object());

  auto revoked = client.Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
  EXPECT_EQ(json_of(revoked).at("error"), "unauthorized");
  auto other = client.Get("/api/v1/me", bearer(second));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
}

TEST_F(AccountTest, SuspensionRefusesLiveTokensUntilLifted) {
  ASSERT_TRUE(server.account_action("me@example.com", "suspend"));
  for (const std::string path : {"/api/v1/me", "/api/v1/seq"}) {
    // The answer is 403 and not 401 because the token is still recognised. The same token works
    // again after the unsuspend below, so a suspension must not revoke it.
    EXPECT_EQ(get_json(path, 403).at("error"), "account_suspended");
  }
  ASSERT_TRUE(server.account_action("me@example.com", "unsuspend"));
  get_json("/api/v1/me", 200);
}

TEST_F(AccountTest, MeAndSeqHaveTheirShape) {
  Json me = get_json("/api/v1/me", 200);
  EXPECT_EQ(me.at("email"), "me@example.com");
  EXPECT_EQ(me.at("plan"), Json({{"name", "Free"}}));
  EXPECT_TRUE(me.at("quota").is_number_unsigned());
  EXPECT_GT(me.at("quota").get<std::uint64_t>(), 0u);
  EXPECT_EQ(me.at("used"), 0);
  EXPECT_EQ(me.at("seq"), 0);

  // Comparing the whole object also fails on an extra field. A fresh account has a wiped_at of 0.
  EXPECT_EQ(get_json("/api/v1/seq", 200), Json({{"seq", 0}, {"locked", false}, {"wiped_at", 0}}));
}

TEST_F(AccountTest, QuotaIsTheOneGivenAtCreation) {
  ASSERT_TRUE(server.post_control("/_test/accounts", {{"email", "q@example.com"},
                                                      {"password", "pw"},
                                                      {"kdf", "pbkdf2-sha256"},
                                                      {"iters", 1000},
                                                      {"quota", 12345}}));
  token = sign_in(client, "q@example.com", "pw");
  EXPECT_EQ(get_json("/api/v1/me", 200).at("quota"), 12345);
}

TEST_F(AccountTest, LockAndWipeShowInSeq) {
  ASSERT_TRUE(server.account_action("me@example.com", "lock"));
  EXPECT_EQ(get_json("/api/v1/seq", 200).at("locked"), true);
  ASSERT_TRUE(server.account_action("me@example.com", "unlock"));
  EXPECT_EQ(get_json("/api/v1/seq", 200).at("locked"), false);

  ASSERT_TRUE(server.account_action("me@example.com", "wipe"));
  Json first = get_json("/api/v1/seq", 200);
  // The second wipe follows at once, yet both wiped_at and seq must be strictly greater than after
  // the first, so two wipes can always be told apart.
  ASSERT_TRUE(server.account_action("me@example.com", "wipe"));
  Json second = get_json("/api/v1/seq", 200);
  EXPECT_GT(first.at("wiped_at").get<std::uint64_t>(), 0u);
  EXPECT_GT(second.at("wiped_at").get<std::uint64_t>(), first.at("wiped_at").get<std::uint64_t>());
  EXPECT_GT(second.at("seq").get<std::uint64_t>(), first.at("seq").get<std::uint64_t>());
  EXPECT_EQ(get_json("/api/v1/me", 200).at("seq"), second.at("seq"));
}

TEST_F(AccountTest, AccountControlsNeedAnExistingAccount) {
  auto reply =
      server.control().Post("/_test/accounts/ghost@example.com/suspend", "{}", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  // Here the account exists and the action does not, which gives the same 404 as a missing
  // account.
  auto unknown =
      server.control().Post("/_test/accounts/me@example.com/explode", "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(AccountTest, SeqSwitchAnswers404UntilTurnedOff) {
  ASSERT_TRUE(server.set_seq404(true));
  EXPECT_EQ(get_json("/api/v1/seq", 404).at("error"), "not_found");
  // The switch affects /seq alone; /me keeps answering with the same token.
  get_json("/api/v1/me", 200);
  ASSERT_TRUE(server.set_seq404(false));
  get_json("/api/v1/seq", 200);
}

}  // namespace
}  // namespace vandu::testing
