// A signed-in session against a test server, optionally on a replaced clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/session/sign_in.h"
#include "platform/clock.h"
#include "tests/support/test_server.h"

namespace vandu::testing {

// Creates the account (cheap PBKDF2) and signs in; the returned session reads `clock`.
inline SessionRef signed_in_session(ScopedTestServer& server, const std::string& email,
                                    const platform::Clock* clock = &platform::real_clock()) {
  const std::string password = "password of " + email;
  EXPECT_TRUE(server.create_account(email, password));
  auto session =
      session_login(server.base_url(), email, password, device_name("test"), std::nullopt);
  if (!session) {
    ADD_FAILURE() << fmt_session_error(session.error());
    return nullptr;
  }
  ApiClient client = (*session)->client();
  client.clock = clock;
  return std::make_shared<ApiSession>(std::move(client), (*session)->email(),
                                      (*session)->master_key());
}

}  // namespace vandu::testing
