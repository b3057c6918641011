// A test server with one account, a private folder for the child's environment, and vandu
// runs against that server with the account's credentials in the environment.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/cli/vandu_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace vandu::cli::testing {

inline constexpr const char* kEmail = "ann@example.com";
inline constexpr const char* kPassword = "ann's password";

class CliTest : public ::testing::Test {
 protected:
  CliTest() : env_(private_environment(temp_ / "env")) {
    EXPECT_TRUE(server_.create_account(kEmail, kPassword));
    signed_in_ = env_;
    signed_in_["VANDU_EMAIL"] = kEmail;
    signed_in_["VANDU_PASSWORD"] = kPassword;
  }

  // vandu --server <test server> args..., signed in through the environment, run in `folder`
  // when one is given.
  Finished vandu(std::vector<std::string> args, const std::string& input = {},
                 const std::filesystem::path& folder = {}) {
    args.insert(args.begin(), {"--server", server_.base_url()});
    return run_vandu(args, signed_in_, input, folder);
  }

  // The id that a result line names ("... id=<id>...").
  static std::string id_in(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("id=([0-9a-f]+)"))) {
      ADD_FAILURE() << "no id in: " << line;
      return {};
    }
    return match[1];
  }

  vandu::testing::ScopedTestServer server_;
  platform::testing::TempFolder temp_;
  Environment env_;
  Environment signed_in_;
};

}  // namespace vandu::cli::testing
