#include "tests/support/test_server.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vandu::testing {
namespace {

// A new, empty folder under the system's temporary folder, made by mkdtemp: an unpredictable
// name, created 0700, so that another user can neither plant it first nor read the server's
// data.
std::filesystem::path fresh_temp_folder() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string, which then
  // holds the real name.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vandu-testserver-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder: " << std::strerror(errno);
  }
  return pattern;
}

// The body of a 200 reply to a GET on the control client; none for any other status.
std::optional<std::string> stored_bytes(httplib::Client& control, const std::string& path) {
  // No reply at all is a test failure, but another status quietly gives none, so a test can check
  // that something is not stored.
  auto result = control.Get(path);
  if (!result) {
    ADD_FAILURE() << "GET " << path << ": " << httplib::to_string(result.error());
    return std::nullopt;
  }
  if (result->status != 200) {
    return std::nullopt;
  }
  return result->body;
}

}  // namespace

// The members are initialised in the order of their declaration, and each step needs the one
// before: the folder for the server, the started server for its address, the address for the
// client. Changing that order in the class would break this.
ScopedTestServer::ScopedTestServer()
    : data_dir_(fresh_temp_folder()),
      server_({.data_dir = data_dir_ / "data"}),
      base_url_([this] {
        // Port 0 lets the system pick a free port, so the address can be read only after the
        // start. A failed start does not end the constructor, as ADD_FAILURE is not fatal.
        auto port = server_.start(0);
        if (!port) {
          ADD_FAILURE() << "the test server did not start: " << port.error();
        }
        return server_.base_url();
      }()),
      control_(base_url_) {}

// The server stops before its folder is removed, so that it is not still using the files. The
// error_code overload keeps a failed removal from throwing out of the destructor.
ScopedTestServer::~ScopedTestServer() {
  server_.stop();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

::testing::AssertionResult ScopedTestServer::post_control(const std::string& path,
                                                          const Json& body) {
  // Nothing is recorded as a test failure here, so a caller that ignores the result misses the
  // error. Any status but 200 is a failure, other 2xx codes included, and the message then carries
  // the reply's body.
  auto result = control_.Post(path, body.dump(), "application/json");
  if (!result) {
    return ::testing::AssertionFailure()
           << "POST " << path << ": " << httplib::to_string(result.error());
  }
  if (result->status != 200) {
    return ::testing::AssertionFailure()
           << "POST " << path << ": " << result->status << " " << result->body;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ScopedTestServer::create_account(std::string_view email,
                                                            std::string_view password,
                                                            std::string_view kdf,
                                                            std::uint32_t iters,
                                                            std::optional<std::string> totp_code) {
  Json body = {{"email", email}, {"password", password}, {"kdf", kdf}, {"iters", iters}};
  if (totp_code) {
    // Without a code the key is left out of the request altogether, rather than sent as null.
    body["totp_code"] = *totp_code;
  }
  return post_control("/_test/accounts", body);
}

::testing::AssertionResult ScopedTestServer::add_fault(const Json& fault) {
  return post_control("/_test/faults", fault);
}

::testing::AssertionResult ScopedTestServer::clear_faults() {
  return post_control("/_test/faults/clear", Json::object());
}

// A log without entries is still an array, so null tells a failed read apart from it.
Json ScopedTestServer::log() {
  auto result = control_.Get("/_test/log");
  if (!result || result->status != 200) {
    ADD_FAILURE() << "GET /_test/log failed";
    return nullptr;
  }
  return Json::parse(result->body);
}

::testing::AssertionResult ScopedTestServer::clear_log() {
  return post_control("/_test/log/clear", Json::object());
}

int ScopedTestServer::transfer_peak() {
  auto result = control_.Get("/_test/transfers/peak");
  if (!result || result->status != 200) {
    ADD_FAILURE() << "GET /_test/transfers/peak failed";
    // Not a possible peak, so a failed read cannot pass for 0, which means that no transfer was
    // served.
    return -1;
  }
  return Json::parse(result->body).at("peak").get<int>();
}

::testing::AssertionResult ScopedTestServer::clear_transfer_peak() {
  return post_control("/_test/transfers/peak/clear", Json::object());
}

::testing::AssertionResult ScopedTestServer::set_seq404(bool on) {
  return post_control("/_test/seq404", {{"on", on}});
}

::testing::AssertionResult ScopedTestServer::account_action(std::string_view email,
                                                            std::string_view action) {
  // Both values go into the path as they are, without URL encoding, so they must not contain
  // characters such as '/' or '?'.
  return post_control(fmt::format("/_test/accounts/{}/{}", email, action), Json::object());
}

::testing::AssertionResult ScopedTestServer::set_address_form(std::string_view form) {
  return post_control("/_test/address-form", {{"form", form}});
}

::testing::AssertionResult ScopedTestServer::set_address_lifetime(std::uint32_t seconds) {
  return post_control("/_test/address-lifetime", {{"seconds", seconds}});
}

::testing::AssertionResult ScopedTestServer::expire_addresses() {
  return post_control("/_test/addresses/expire", Json::object());
}

::testing::AssertionResult ScopedTestServer::set_batching_off(bool on, int status) {
  return post_control("/_test/batching-off", {{"on", on}, {"status", status}});
}

::testing::AssertionResult ScopedTestServer::set_feed_page_size(std::size_t nodes) {
  return post_control("/_test/feed-page-size", {{"nodes", nodes}});
}

::testing::AssertionResult ScopedTestServer::set_feed_without_purged(bool on) {
  return post_control("/_test/feed-without-purged", {{"on", on}});
}

Json ScopedTestServer::nodes(std::string_view email) {
  // Passed as parameters so that httplib encodes the address: a raw '+' in a query could be read
  // as a space.
  const httplib::Params query = {{"email", std::string(email)}};
  auto result = control_.Get("/_test/nodes", query, httplib::Headers());
  if (!result || result->status != 200) {
    ADD_FAILURE() << "GET /_test/nodes failed";
    return nullptr;
  }
  // The reply wraps the list in an object; callers get just the array.
  return Json::parse(result->body).at("nodes");
}

std::optional<std::string> ScopedTestServer::stored_chunk(std::string_view node_id,
                                                          std::uint64_t index) {
  // The bytes come back as the server holds them, so a caller that wants the plain contents has to
  // open the chunk itself.
  return stored_bytes(control_, fmt::format("/_test/chunks/{}/{}", node_id, index));
}

// As with chunks, none means a status other than 200, or no reply, which is also recorded as a
// test failure.
std::optional<std::string> ScopedTestServer::stored_thumbnail(std::string_view node_id) {
  return stored_bytes(control_, fmt::format("/_test/thumbs/{}", node_id));
}

}  // namespace vandu::testing
