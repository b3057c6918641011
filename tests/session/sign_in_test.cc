// Sign-in end to end against the test server: both key-derivation functions, two-step codes,
// the refusals, replies of the wrong shape, and the error mapping of scripted replies.
#include "core/session/sign_in.h"

#include <gtest/gtest.h>

#include "core/api/api_client.h"
#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed.h"
#include "tests/support/test_server.h"

namespace vandu {
namespace {

using Kind = SessionError::Kind;

// GoogleTest builds a new fixture object for each test, so the accounts, scripted faults and
// request log of one test do not reach the next.
class SignIn : public ::testing::Test {
 protected:
  // Leaving out the code sends std::nullopt, which is how a client signs in before it knows that
  // an account wants a second step.
  std::expected<SessionRef, SessionError> login(std::string_view email, std::string_view password,
                                                std::optional<std::string> code = std::nullopt) {
    return session_login(server_.base_url(), email, password, device_name("test-host"), code);
  }

  testing::ScopedTestServer server_;
};

TEST_F(SignIn, BothKdfsGiveASessionWithTheNormalisedAddressAndTheSameMasterKey) {
  ASSERT_TRUE(server_.create_account("alice@example.com", "correct horse"));
  // The account is created with "e" plus U+0301 (five code points), while the sign-in below types
  // U+00E9 (four). The same key comes out only if the password is normalised before it is
  // stretched.
  ASSERT_TRUE(server_.create_account("émile@example.com", "Cafe\u0301", kKdfArgon2id, 0));

  // Outer spaces, the tab and the capitals all have to go for this to match the account. The
  // capital É further down needs more than ASCII lower-casing.
  auto alice = login("  Alice@EXAMPLE.com\t", "correct horse");
  ASSERT_TRUE(alice) << fmt_session_error(alice.error());
  EXPECT_EQ((*alice)->email(), "alice@example.com");
  EXPECT_TRUE((*alice)->client().token);
  auto again = login("alice@example.com", "correct horse");
  ASSERT_TRUE(again);
  // The master key belongs to the account, so two sign-ins unwrap the same one. The token belongs
  // to a single sign-in, so the two must differ.
  EXPECT_EQ((*again)->master_key(), (*alice)->master_key());
  EXPECT_NE((*again)->client().token, (*alice)->client().token);

  // Composed and decomposed forms of the password are one password.
  auto emile = login("ÉMILE@example.com", "Caf\u00e9");
  ASSERT_TRUE(emile) << fmt_session_error(emile.error());
  EXPECT_EQ((*emile)->email(), "émile@example.com");

  // Neither sign-in request carries a token, and the address goes out normalised.
  const Json log = server_.log();
  // An ASSERT, because the lines below index into the log; one sign-in alone makes two requests,
  // the parameters and then the login. In the query, %40 is the percent-encoded "@".
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/api/v1/auth/params");
  EXPECT_NE(log[0]["query"].get<std::string>().find("alice%40example.com"), std::string::npos);
  // The log was copied before the /api/v1/me call further down. That call does carry a token, so a
  // copy taken after it would fail this loop.
  for (const Json& entry : log) {
    EXPECT_FALSE(entry["auth"].get<bool>()) << entry.dump();
  }
  // The signed-in client's token is accepted.
  ApiCall me;
  me.path = "/api/v1/me";
  EXPECT_TRUE(send_call((*alice)->client(), me));
}

TEST_F(SignIn, TwoStepCodes) {
  ASSERT_TRUE(server_.create_account("bob@example.com", "pw", kKdfPbkdf2, 1000, "123456"));
  // A missing code and a wrong one must give different kinds, so that a caller can tell when to
  // ask for a code and when to say it was refused.
  auto first = login("bob@example.com", "pw");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, Kind::TotpRequired);
  EXPECT_EQ(fmt_session_error(first.error()), "a 2FA code is required");

  auto wrong = login("bob@example.com", "pw", "654321");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::BadTotp);
  EXPECT_EQ(fmt_session_error(wrong.error()), "that code was not accepted");

  // The earlier refusal leaves the account usable: the right code still signs in straight
  // afterwards.
  EXPECT_TRUE(login("bob@example.com", "pw", "123456"));
}

TEST_F(SignIn, RefusalsComeBackAsServerErrors) {
  ASSERT_TRUE(server_.create_account("carol@example.com", "pw"));
  struct Case {
    std::string email;
    std::string password;
    std::uint16_t status;
    std::string code;
    bool auth_failure;
  };
  // A wrong password and an unknown address expect the same status and code, so the reply does not
  // tell which addresses have accounts.
  const Case before_suspension[] = {
      {"carol@example.com", "wrong", 401, "bad_credentials", true},
      {"nobody@example.com", "pw", 401, "bad_credentials", true},
  };
  for (const Case& c : before_suspension) {
    auto result = login(c.email, c.password);
    ASSERT_FALSE(result) << c.email;
    // The kind is checked with an ASSERT before the api part of the error is read.
    ASSERT_EQ(result.error().kind, Kind::Api);
    EXPECT_EQ(result.error().api.status, c.status);
    EXPECT_EQ(result.error().api.code, c.code);
    EXPECT_EQ(is_auth_failure(result.error().api), c.auth_failure);
  }
  // Suspension stays on the account, so it comes after the cases that expect a 401 for carol. The
  // password below is the right one, which leaves the suspension as the reason for the refusal.
  ASSERT_TRUE(server_.account_action("carol@example.com", "suspend"));
  auto suspended = login("carol@example.com", "pw");
  ASSERT_FALSE(suspended);
  EXPECT_EQ(suspended.error().api.status, 403);
  EXPECT_EQ(suspended.error().api.code, "account_suspended");
  // This status is 403, so is_auth_failure cannot be a plain comparison with 401.
  EXPECT_TRUE(is_auth_failure(suspended.error().api));
}

TEST_F(SignIn, RepliesOfTheWrongShape) {
  // The account has to exist even though replies are scripted: in the login cases the parameters
  // still come from the real account, and sign-in must get past them to reach the scripted reply.
  ASSERT_TRUE(server_.create_account("dave@example.com", "pw"));
  struct Case {
    std::string path;
    Json body;
    std::string display;
  };
  // The cases follow the order in which sign-in uses the data: fields present, a known kdf, a
  // decodable salt ("AA" is two characters, not a multiple of four), then the login reply. "AAAA"
  // is valid base64 but only three bytes, so it passes decoding and fails as a ciphertext.
  const Case cases[] = {
      {"/api/v1/auth/params",
       {{"kdf", "argon2id-v1"}, {"salt", "AAAAAAAAAAA="}},
       "unexpected response shape: Failed to read JSON: missing field `iters`"},
      {"/api/v1/auth/params",
       {{"kdf", "scrypt"}, {"salt", "AAAAAAAAAAA="}, {"iters", 1}},
       "unsupported kdf: scrypt"},
      {"/api/v1/auth/params",
       {{"kdf", ""}, {"salt", "AAAAAAAAAAA="}, {"iters", 1}},
       "unsupported kdf: "},
      {"/api/v1/auth/params",
       {{"kdf", "pbkdf2-sha256"}, {"salt", "AA"}, {"iters", 1}},
       "invalid base64: invalid length"},
      {"/api/v1/auth/login",
       {{"token", "t"}},
       "unexpected response shape: Failed to read JSON: missing field `wrapped_master`"},
      {"/api/v1/auth/login", {{"token", "t"}, {"wrapped_master", "AAAA"}}, "ciphertext too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // The method has to fit the path, as the parameters are fetched with GET and the login is a
    // POST. Status 200 makes the body the only thing wrong with the reply.
    ASSERT_TRUE(server_.add_fault({{"method", c.path == "/api/v1/auth/login" ? "POST" : "GET"},
                                   {"path", c.path},
                                   {"status", 200},
                                   {"body", c.body}}));
    auto result = login("dave@example.com", "pw");
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_session_error(result.error()), c.display);
    // No fault may be left over for the next case; a leftover parameters fault would stop the
    // login cases before they reach their own reply.
    ASSERT_TRUE(server_.clear_faults());
  }
}

TEST_F(SignIn, AMasterKeyOfTheWrongLengthIsRefused) {
  ASSERT_TRUE(server_.create_account("erin@example.com", "pw"));
  // The test derives the key-encryption key itself, as a web client would.
  auto params =
      parse_json(server_.control().Get("/api/v1/auth/params?email=erin%40example.com")->body);
  ASSERT_TRUE(params);
  auto stretched =
      stretch_password((*params)["kdf"].get<std::string>(), (*params)["salt"].get<std::string>(),
                       (*params)["iters"].get<std::uint32_t>(), "pw");
  ASSERT_TRUE(stretched);
  // Stretching the password and then applying HKDF with kKekLabel must match what session_login
  // does. With any other key the sealed value would fail to open, and the length check would not
  // be reached.
  const Key32 kek = hkdf_sha256(*stretched, kKekLabel);
  // One byte short of the 32 that a master key needs, so it decrypts correctly and is refused for
  // its length alone.
  const Bytes short_key(31, 7);
  // Only the login reply is replaced. The parameters still come from the server, so the client
  // stretches with the same salt and iterations as the test did above.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "POST"},
       {"path", "/api/v1/auth/login"},
       {"status", 200},
       {"body", {{"token", "t"}, {"wrapped_master", seal_b64(kek, short_key)}}}}));
  auto result = login("erin@example.com", "pw");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind, Kind::Crypto);
  EXPECT_EQ(result.error().crypto.length, 31u);
  EXPECT_EQ(fmt_session_error(result.error()), "expected a 32-byte key, got 31 bytes");
}

TEST_F(SignIn, ANetworkFailureIsATransportError) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails and
  // there is no HTTP status to report.
  auto result =
      session_login("http://127.0.0.1:1", "a@b", "pw", device_name(std::nullopt), std::nullopt);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind, Kind::Api);
  EXPECT_EQ(result.error().api.kind, ApiError::Kind::Transport);
  EXPECT_TRUE(is_transient(result.error().api));

  auto insecure = session_login("http://vandu.example", "a@b", "pw", "d", std::nullopt);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().api.kind, ApiError::Kind::Transport);
}

TEST(DeviceName, NamesTheHostOrSaysItIsUnknown) {
  // The version is spelled out in the expected text, so a change of version in device_name has to
  // be made here too.
  EXPECT_EQ(device_name("kitchen"), "Vandu Desktop 0.1.1 (kitchen)");
  EXPECT_EQ(device_name(std::nullopt), "Vandu Desktop 0.1.1 (unknown-host)");
}

// Scripted replies of the server through the real HTTP client.
TEST_F(SignIn, ScriptedRepliesMapToApiErrors) {
  ASSERT_TRUE(server_.create_account("fay@example.com", "pw"));
  // The sign-in comes before any fault is scripted, so the cases test send_call alone, with a
  // valid token.
  auto session = login("fay@example.com", "pw");
  ASSERT_TRUE(session);
  struct Case {
    Json fault;
    ApiError::Kind kind;
    std::uint16_t status;
    std::string code;
    std::string message;
    bool transient;
  };
  // The code and message come from the JSON body when it has them. An empty or HTML body gives the
  // code "error" and an empty message, so page text does not leak into it. The 500, the 429 and
  // the dropped connection count as transient; the 404 and the 401 do not.
  const Case cases[] = {
      {{{"status", 500}, {"body", {{"error", "boom"}, {"message", "it broke"}}}},
       ApiError::Kind::Server,
       500,
       "boom",
       "it broke",
       true},
      {{{"status", 429}, {"body", ""}}, ApiError::Kind::Server, 429, "error", "", true},
      {{{"status", 404}, {"body", "<html>gone</html>"}},
       ApiError::Kind::Server,
       404,
       "error",
       "",
       false},
      {{{"status", 401}, {"body", {{"error", "unauthorized"}}}},
       ApiError::Kind::Server,
       401,
       "unauthorized",
       "",
       false},
      {{{"drop", true}}, ApiError::Kind::Transport, 0, "", "", true},
  };
  ApiCall me;
  me.path = "/api/v1/me";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    Json fault = c.fault;
    fault["method"] = "GET";
    fault["path"] = "/api/v1/me";
    // Nothing clears the faults between cases, so each must be spent by exactly one request. A
    // send_call that retried a 500 by itself would get the real reply and break the case.
    ASSERT_TRUE(server_.add_fault(fault));
    auto reply = send_call((*session)->client(), me);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind);
    EXPECT_EQ(reply.error().status, c.status);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(is_transient(reply.error()), c.transient);
  }
  // With the faults spent, the same client succeeds again: the scripted 401 did not make it drop
  // its token.
  EXPECT_TRUE(send_call((*session)->client(), me));
}

}  // namespace
}  // namespace vandu
