#include "tests/support/test_server.h"

#include <fmt/format.h>

#include <system_error>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"

namespace vandu::testing {
namespace {

// A new, empty folder under the system's temporary folder.
std::filesystem::path fresh_temp_folder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate =
        base / fmt::format("vandu-testserver-{}", to_hex(random_bytes(8)));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      return candidate;
    }
    if (error) {
      ADD_FAILURE() << "cannot create a temporary folder: " << error.message();
      return candidate;
    }
  }
}

}  // namespace

ScopedTestServer::ScopedTestServer()
    : data_dir_(fresh_temp_folder()),
      server_({.data_dir = data_dir_ / "data"}),
      base_url_([this] {
        auto port = server_.start(0);
        if (!port) {
          ADD_FAILURE() << "the test server did not start: " << port.error();
        }
        return server_.base_url();
      }()),
      control_(base_url_) {}

ScopedTestServer::~ScopedTestServer() {
  server_.stop();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

::testing::AssertionResult ScopedTestServer::post_control(const std::string& path,
                                                          const Json& body) {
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

::testing::AssertionResult ScopedTestServer::set_seq404(bool on) {
  return post_control("/_test/seq404", {{"on", on}});
}

::testing::AssertionResult ScopedTestServer::account_action(std::string_view email,
                                                            std::string_view action) {
  return post_control(fmt::format("/_test/accounts/{}/{}", email, action), Json::object());
}

}  // namespace vandu::testing
