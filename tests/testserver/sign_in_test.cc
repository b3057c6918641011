// Accounts, key-derivation parameters and login, checked against the key hierarchy: a client
// that derives its keys from the password signs in and opens the master key.
#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "tests/support/test_server.h"
#include "tests/testserver/manual_client.h"

namespace vandu::testing {
namespace {

// Each test gets a server of its own, so accounts never carry over between tests. The server is
// declared before the client, whose initializer needs its base URL.
class SignInTest : public ::testing::Test {
 protected:
  ScopedTestServer server;
  httplib::Client client{server.base_url()};
};

// Walks the whole sign-in for each kdf as a client would: fetch the parameters, derive two keys
// from the password, send one as proof and open the wrapped master key with the other.
TEST_F(SignInTest, BothKdfsSignInAndOpenTheMasterKey) {
  struct Case {
    std::string email;
    std::string_view kdf;
    std::uint32_t iters;
  };
  // The argon2id account is made with iters 0, and the reply has to repeat that 0 and not leave
  // the field out.
  for (const Case& c :
       {Case{"pbkdf2@example.com", kKdfPbkdf2, 1000}, Case{"argon@example.com", kKdfArgon2id, 0}}) {
    SCOPED_TRACE(c.email);
    ASSERT_TRUE(server.create_account(c.email, "correct horse", c.kdf, c.iters));

    Json params = json_of(get_params(client, c.email));
    ASSERT_TRUE(params.is_object());
    EXPECT_EQ(params.at("kdf"), c.kdf);
    EXPECT_EQ(params.at("iters"), c.iters);
    auto salt = decode_base64(params.at("salt").get<std::string>());
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 16u);

    // The keys come from the parameters in the reply, not from the values in the table, so a wrong
    // salt or count from the server would make the login below fail.
    ClientKeys keys = derive_keys(params, "correct horse");
    auto reply = post_login(client, c.email, keys.auth);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    Json login = json_of(reply);
    EXPECT_EQ(login.at("token").get<std::string>().size(), 64u);
    // The key-encryption key is used only here on the client side; the login request was given
    // just the auth key.
    auto master = open_b64(keys.kek, login.at("wrapped_master").get<std::string>());
    ASSERT_TRUE(master) << "the master key must open with the key-encryption key";
    EXPECT_EQ(master->size(), 32u);
  }
}

// Both accounts share one password, so any difference in the salts or master keys must come from
// the server's own choice per account.
TEST_F(SignInTest, EveryAccountGetsItsOwnSaltAndMasterKey) {
  ASSERT_TRUE(server.create_account("one@example.com", "same password"));
  ASSERT_TRUE(server.create_account("two@example.com", "same password"));
  Json one = json_of(get_params(client, "one@example.com"));
  Json two = json_of(get_params(client, "two@example.com"));
  EXPECT_NE(one.at("salt"), two.at("salt"));

  ClientKeys keys_one = derive_keys(one, "same password");
  ClientKeys keys_two = derive_keys(two, "same password");
  auto master_one =
      open_b64(keys_one.kek, json_of(post_login(client, "one@example.com", keys_one.auth))
                                 .at("wrapped_master")
                                 .get<std::string>());
  auto master_two =
      open_b64(keys_two.kek, json_of(post_login(client, "two@example.com", keys_two.auth))
                                 .at("wrapped_master")
                                 .get<std::string>());
  // Both must have opened before they are compared, as the next line dereferences them.
  ASSERT_TRUE(master_one && master_two);
  EXPECT_NE(*master_one, *master_two);
}

TEST_F(SignInTest, WrongPasswordIsBadCredentials) {
  ASSERT_TRUE(server.create_account("a@example.com", "right"));
  // The parameters are the account's real ones, so the password is the only thing wrong in this
  // login.
  ClientKeys keys = derive_keys(json_of(get_params(client, "a@example.com")), "wrong");
  auto reply = post_login(client, "a@example.com", keys.auth);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(json_of(reply).at("error"), "bad_credentials");
}

TEST_F(SignInTest, EmailIsStoredLowerCasedAndLookedUpExactly) {
  // Blanks around the address are dropped as well as the capitals. The account uses pbkdf2 with
  // the unusual count 1200, so the checks below can tell its parameters from the argon2id ones
  // that an unknown address gets.
  ASSERT_TRUE(server.create_account("  Mixed.Case@Example.COM ", "pw", kKdfPbkdf2, 1200));
  EXPECT_EQ(json_of(get_params(client, "mixed.case@example.com")).at("iters"), 1200);
  // The client normalises; the server does not guess, so this is an unknown address.
  EXPECT_EQ(json_of(get_params(client, "Mixed.Case@Example.COM")).at("kdf"), kKdfArgon2id);
  EXPECT_FALSE(sign_in(client, "mixed.case@example.com", "pw").empty());
}

// An address without an account is answered like one that has it: the same parameters each time, a
// salt of 16 bytes, and another salt for another address. The login then fails with the same
// status and error as a wrong password, so neither request tells whether the account exists.
TEST_F(SignInTest, UnknownEmailGetsStablePlausibleParamsThenBadCredentials) {
  Json first = json_of(get_params(client, "nobody@example.com"));
  Json again = json_of(get_params(client, "nobody@example.com"));
  Json other = json_of(get_params(client, "somebody-else@example.com"));
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.at("kdf"), kKdfArgon2id);
  ASSERT_TRUE(first.contains("iters"));
  auto salt = decode_base64(first.at("salt").get<std::string>());
  ASSERT_TRUE(salt);
  EXPECT_EQ(salt->size(), 16u);
  EXPECT_NE(first.at("salt"), other.at("salt"));

  // Any 32 bytes will do as the key, since no account exists to check them against.
  Key32 any_key(random_bytes(32));
  auto reply = post_login(client, "nobody@example.com", any_key);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(json_of(reply).at("error"), "bad_credentials");
}

// The cases run in order against one account, so the last one also shows that the refusals before
// it do not block a right code.
TEST_F(SignInTest, TwoStepCodeIsRequiredThenChecked) {
  ASSERT_TRUE(server.create_account("totp@example.com", "pw", kKdfPbkdf2, 1000, "123456"));
  ClientKeys keys = derive_keys(json_of(get_params(client, "totp@example.com")), "pw");
  struct Case {
    std::optional<std::string> code;
    int status;
    std::string error;
  };
  // Both refusals have status 401, and only the error name tells a client whether to ask for a
  // code or to report a wrong one. An empty string counts as a code that was given, so it yields
  // bad_totp and not totp_required.
  for (const Case& c : {Case{std::nullopt, 401, "totp_required"}, Case{"654321", 401, "bad_totp"},
                        Case{"", 401, "bad_totp"}, Case{"123456", 200, ""}}) {
    SCOPED_TRACE(c.code.value_or("(no code)"));
    auto reply = post_login(client, "totp@example.com", keys.auth, c.code);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(json_of(reply).at("error"), c.error);
    }
  }
  // A wrong password is refused before the code is looked at.
  ClientKeys wrong = derive_keys(json_of(get_params(client, "totp@example.com")), "not pw");
  // The code is the right one here, so the error can only come from the password.
  EXPECT_EQ(json_of(post_login(client, "totp@example.com", wrong.auth, "123456")).at("error"),
            "bad_credentials");
}

// Only someone with the right password learns of the suspension, through a 403; a wrong password
// gets bad_credentials as on any other account.
TEST_F(SignInTest, SuspendedAccountIsRefusedAfterTheCredentials) {
  ASSERT_TRUE(server.create_account("s@example.com", "pw"));
  ASSERT_TRUE(server.account_action("s@example.com", "suspend"));
  // The parameters are fetched while the account is suspended, so that request has to keep
  // working.
  ClientKeys right = derive_keys(json_of(get_params(client, "s@example.com")), "pw");
  ClientKeys wrong = derive_keys(json_of(get_params(client, "s@example.com")), "nope");

  auto refused = post_login(client, "s@example.com", right.auth);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(json_of(refused).at("error"), "account_suspended");
  EXPECT_EQ(json_of(post_login(client, "s@example.com", wrong.auth)).at("error"),
            "bad_credentials");

  ASSERT_TRUE(server.account_action("s@example.com", "unsuspend"));
  // The same auth key is sent again, so the suspension must have left the salt and the password as
  // they were.
  auto again = post_login(client, "s@example.com", right.auth);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(SignInTest, MalformedLoginBodiesAreBadRequests) {
  ASSERT_TRUE(server.create_account("m@example.com", "pw"));
  // One key of the right length and one a byte short. Bodies meant to fail for another reason
  // carry the right one, so that each has a single fault.
  const std::string key32 = encode_base64(random_bytes(32));
  const std::string key31 = encode_base64(random_bytes(31));
  // The first two bodies are not JSON objects, the next three each lack one required field, and
  // the rest have a field of the wrong type, encoding or length. The last one shows that the
  // optional code is checked too: it is a number and not a string.
  for (const std::string& body : {
           std::string("not json"),
           std::string("[1, 2]"),
           Json{{"auth_key", key32}, {"device", "d"}}.dump(),
           Json{{"email", "m@example.com"}, {"device", "d"}}.dump(),
           Json{{"email", "m@example.com"}, {"auth_key", key32}}.dump(),
           Json{{"email", 7}, {"auth_key", key32}, {"device", "d"}}.dump(),
           Json{{"email", "m@example.com"}, {"auth_key", "***"}, {"device", "d"}}.dump(),
           Json{{"email", "m@example.com"}, {"auth_key", key31}, {"device", "d"}}.dump(),
           Json{{"email", "m@example.com"}, {"auth_key", key32}, {"device", "d"}, {"code", 1}}
               .dump(),
       }) {
    SCOPED_TRACE(body);
    auto reply = client.Post("/api/v1/auth/login", body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    // Even a body that could not be parsed is answered with a JSON object holding an error name
    // and a message.
    Json error = json_of(reply);
    EXPECT_EQ(error.at("error"), "bad_request");
    EXPECT_TRUE(error.at("message").is_string());
  }
  // The parameters request without its email is refused in the same way, not treated as an unknown
  // address.
  auto no_email = client.Get("/api/v1/auth/params");
  ASSERT_TRUE(no_email);
  EXPECT_EQ(no_email->status, 400);
}

// Requests go to the control path by hand, because the exact status matters: 409 for an address
// already taken, 400 for a request that makes no sense.
TEST_F(SignInTest, AccountCreationRefusesDuplicatesAndBadParameters) {
  ASSERT_TRUE(server.create_account("dup@example.com", "pw"));
  auto duplicate = server.control().Post("/_test/accounts",
                                         Json{{"email", "DUP@example.com"},
                                              {"password", "x"},
                                              {"kdf", "pbkdf2-sha256"},
                                              {"iters", 1000}}
                                             .dump(),
                                         "application/json");
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->status, 409);

  for (const Json& body : {
           Json{{"email", "k@example.com"}, {"password", "x"}, {"kdf", "scrypt"}},
           Json{{"email", "k@example.com"}, {"password", "x"}, {"kdf", "pbkdf2-sha256"}},
           Json{{"email", "k@example.com"},
                {"password", "x"},
                {"kdf", "pbkdf2-sha256"},
                {"iters", 0}},
           Json{{"email", "k@example.com"}, {"kdf", "argon2id-v1"}},
           Json{{"email", "  "}, {"password", "x"}, {"kdf", "argon2id-v1"}},
       }) {
    SCOPED_TRACE(body.dump());
    auto reply = server.control().Post("/_test/accounts", body.dump(), "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
  }
}

// Creates the account by calling the server object directly instead of sending a request, then
// signs in over HTTP, so both ways must reach the same accounts. The second, identical call must
// be refused as a duplicate.
TEST_F(SignInTest, AccountsFromTheServerObjectSignIn) {
  testserver::NewAccount request;
  request.email = "direct@example.com";
  request.password = "pw";
  request.kdf = std::string(kKdfPbkdf2);
  request.iters = 1000;
  ASSERT_TRUE(server.server().create_account(request));
  EXPECT_FALSE(server.server().create_account(request));
  EXPECT_FALSE(sign_in(client, "direct@example.com", "pw").empty());
}

}  // namespace
}  // namespace vandu::testing
