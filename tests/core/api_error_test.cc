// Address joining, the bearer header, the server-address rule, and how replies map to
// ApiError and its retry and auth-failure rules.
#include <gtest/gtest.h>

#include "core/api/address.h"
#include "core/api/api_client.h"

namespace vandu {
namespace {

// None, one or three trailing slashes give the same URL, because the single slash between base and
// path comes from the path.
TEST(ApiUrl, TrailingSlashesOfTheBaseAreDropped) {
  for (const char* base : {"https://h.example", "https://h.example/", "https://h.example///"}) {
    ApiClient client{base, std::nullopt, nullptr};
    EXPECT_EQ(api_url(client, "/api/v1/me"), "https://h.example/api/v1/me") << base;
  }
}

TEST(WithBearer, AddsTheHeaderOnlyWithAToken) {
  ApiClient anonymous{"https://h", std::nullopt, nullptr};
  EXPECT_TRUE(with_bearer(anonymous, HttpRequest{}).headers.empty());
  ApiClient signed_in{"https://h", "tok", nullptr};
  auto request = with_bearer(signed_in, HttpRequest{});
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].first, "Authorization");
  EXPECT_EQ(request.headers[0].second, "Bearer tok");
}

// One reply and what must come of it: the code and message taken from the body, the two rules'
// answers, and the displayed text.
struct ReplyCase {
  std::uint16_t status;
  std::string body;
  std::string code;
  std::string message;
  bool transient;
  bool auth_failure;
  std::string display;
};

TEST(ApiErrorMapping, RepliesTable) {
  // 408, 429, 500 and 503 may be retried. 401 is an auth failure, while 403 depends on the code:
  // account_suspended is one, quota_exceeded is not. A body that is empty, not JSON, not an object
  // or without usable texts yields the code "error" and an empty message, as with the number and
  // the array in the 409 row.
  const std::vector<ReplyCase> cases = {
      {500, R"({"error":"boom","message":"it broke"})", "boom", "it broke", true, false,
       "server error 500 boom: it broke"},
      {429, "", "error", "", true, false, "server error 429 error: "},
      {408, "{}", "error", "", true, false, "server error 408 error: "},
      {404, "<html><body>Not Found</body></html>", "error", "", false, false,
       "server error 404 error: "},
      {401, R"({"error":"unauthorized"})", "unauthorized", "", false, true,
       "server error 401 unauthorized: "},
      {403, R"({"error":"account_suspended","message":"x"})", "account_suspended", "x", false, true,
       "server error 403 account_suspended: x"},
      {403, R"({"error":"quota_exceeded"})", "quota_exceeded", "", false, false,
       "server error 403 quota_exceeded: "},
      {409, R"({"error":7,"message":["not text"]})", "error", "", false, false,
       "server error 409 error: "},
      {503, R"(["not an object"])", "error", "", true, false, "server error 503 error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiError e = api_error(HttpResponse{c.status, c.body});
    EXPECT_EQ(e.kind, ApiError::Kind::Server);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(is_transient(e), c.transient);
    EXPECT_EQ(is_auth_failure(e), c.auth_failure);
    EXPECT_EQ(fmt_api_error(e), c.display);
  }
}

// Neither error comes from a status code: a failed connection may be retried, whereas a reply of
// the wrong shape may not.
TEST(ApiErrorMapping, TransportAndBadShape) {
  const ApiError transport = api_error(TransportFailure{"Connection refused"});
  EXPECT_TRUE(is_transient(transport));
  EXPECT_FALSE(is_auth_failure(transport));
  EXPECT_EQ(fmt_api_error(transport), "network error: Connection refused");

  const ApiError shape = ApiError::bad_shape("missing node");
  EXPECT_FALSE(is_transient(shape));
  EXPECT_EQ(fmt_api_error(shape), "unexpected response shape: missing node");

  // The boundary lies between these two: 399 still passes and 400 is the first status treated as
  // an error.
  EXPECT_TRUE(check_reply(HttpResponse{399, ""}));
  EXPECT_FALSE(check_reply(HttpResponse{400, ""}));
}

TEST(ServerAddress, HttpsEverywherePlainHttpOnlyOnLoopback) {
  for (const char* ok :
       {"https://vandu.example", "https://10.1.2.3:8443/x", "http://127.0.0.1:5000",
        "http://localhost:1", "http://[::1]:80", "HTTP://LOCALHOST"}) {
    EXPECT_TRUE(check_server_address(ok)) << ok;
  }
  for (const char* bad : {"http://vandu.example", "http://127.0.0.2", "ftp://127.0.0.1",
                          "vandu.example", "", "http://localhost.evil.example"}) {
    EXPECT_FALSE(check_server_address(bad)) << bad;
  }
}

TEST(ServerAddress, OriginsCompareSchemeHostAndPort) {
  // Equal despite the differences: host case and path do not count, and a missing port means 443
  // for https.
  EXPECT_EQ(origin_of("https://H.example/a"), origin_of("https://h.example:443/b"));
  EXPECT_NE(origin_of("https://h.example"), origin_of("http://h.example"));
  EXPECT_NE(origin_of("https://h.example"), origin_of("https://h.example:8443"));
  // A path alone has no scheme or host, so it yields no origin at all.
  EXPECT_FALSE(origin_of("/relative/path"));
}

}  // namespace
}  // namespace vandu
