// A running test server for a test: started on a free loopback port in a fresh temporary data
// folder, stopped and its folder removed when the object goes away. Tests point the real
// client at base_url() and steer the server through its /_test/ controls.
//
//   vandu::testing::ScopedTestServer server;
//   ASSERT_TRUE(server.create_account("a@example.com", "pw"));
//   ASSERT_TRUE(server.add_fault({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}}));
//   ... run the client against server.base_url() ...
//   EXPECT_EQ(server.log().size(), 2u);
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/kdf.h"
#include "core/json/json.h"
#include "testserver/server.h"

namespace vandu::testing {

class ScopedTestServer {
 public:
  // A server that fails to start is a test failure (and base_url() leads nowhere).
  ScopedTestServer();
  ~ScopedTestServer();
  ScopedTestServer(const ScopedTestServer&) = delete;
  ScopedTestServer& operator=(const ScopedTestServer&) = delete;

  const std::string& base_url() const { return base_url_; }
  int port() const { return server_.port(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  testserver::TestServer& server() { return server_; }

  // POST /_test/accounts. Cheap PBKDF2 by default; pass kKdfArgon2id for the real thing.
  ::testing::AssertionResult create_account(std::string_view email, std::string_view password,
                                            std::string_view kdf = kKdfPbkdf2,
                                            std::uint32_t iters = 1000,
                                            std::optional<std::string> totp_code = std::nullopt);

  // POST /_test/faults with a description as faults.h reads it, and /_test/faults/clear.
  ::testing::AssertionResult add_fault(const Json& fault);
  ::testing::AssertionResult clear_faults();

  // GET /_test/log (an array; null, with a test failure, when it cannot be read) and
  // POST /_test/log/clear.
  Json log();
  ::testing::AssertionResult clear_log();

  // POST /_test/seq404.
  ::testing::AssertionResult set_seq404(bool on);
  // POST /_test/accounts/{email}/{action}: "suspend", "unsuspend", "lock", "unlock", "wipe".
  ::testing::AssertionResult account_action(std::string_view email, std::string_view action);

  // POST /_test/address-form with "relative-signed", "relative-bearer", "absolute-signed",
  // "absolute-bearer" or "foreign-absolute".
  ::testing::AssertionResult set_address_form(std::string_view form);
  // POST /_test/address-lifetime: the lifetime of addresses issued from now on.
  ::testing::AssertionResult set_address_lifetime(std::uint32_t seconds);
  // POST /_test/addresses/expire: every address issued so far is refused from now on.
  ::testing::AssertionResult expire_addresses();
  // POST /_test/batching-off: the batch address requests answer "not_pending" with `status`.
  ::testing::AssertionResult set_batching_off(bool on, int status = 404);
  // POST /_test/feed-page-size: nodes per change-feed page.
  ::testing::AssertionResult set_feed_page_size(std::size_t nodes);
  // POST /_test/feed-without-purged: the change feed leaves `purged` out.
  ::testing::AssertionResult set_feed_without_purged(bool on);

  // GET /_test/nodes?email=: every node of the account, pending and staged ones too, each with
  // "state" and "replaces" (an array; null, with a test failure, when it cannot be read).
  Json nodes(std::string_view email);
  // GET /_test/chunks/{id}/{index} and GET /_test/thumbs/{id}: the stored bytes, or none.
  std::optional<std::string> stored_chunk(std::string_view node_id, std::uint64_t index);
  std::optional<std::string> stored_thumbnail(std::string_view node_id);

  // GET /_test/transfers/peak: the most chunk transfers served at once since the last
  // POST /_test/transfers/peak/clear (-1, with a test failure, when it cannot be read).
  int transfer_peak();
  ::testing::AssertionResult clear_transfer_peak();

  // POST `path` with a JSON body on the control client; success when the reply is 200.
  ::testing::AssertionResult post_control(const std::string& path, const Json& body);

  // The raw client for the controls (not for use from several threads at once).
  httplib::Client& control() { return control_; }

 private:
  std::filesystem::path data_dir_;
  testserver::TestServer server_;
  std::string base_url_;
  httplib::Client control_;
};

}  // namespace vandu::testing
