// What the window takes from its environment at start (the server address and the first folder)
// and the text that holds its secrets.
#include <gtest/gtest.h>

#include "ui/folder_setup.h"
#include "ui/secret_text.h"
#include "ui/server_address.h"

namespace vandu::ui {
namespace {

// An empty variable counts as unset. An accepted address comes back exactly as written, its final
// slash included, and a refusal starts with the name of the variable that held it.
TEST(WindowServerAddress, TheBuildsAddressUnlessVanduServerNamesACheckedOne) {
  struct Case {
    std::optional<std::string> variable;
    std::expected<std::string, std::string> seen;
  };
  const std::string https_only =
      "the server address must use https (plain http is allowed only for 127.0.0.1, [::1] and "
      "localhost)";
  const std::vector<Case> cases = {
      {std::nullopt, "https://api.vandu.test"},
      {"", "https://api.vandu.test"},
      {"https://other.example/", "https://other.example/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://example.com", std::unexpected("VANDU_SERVER: " + https_only)},
      {"ftp://example.com",
       std::unexpected(std::string("VANDU_SERVER: the server address is not a valid http or https "
                                   "address"))},
  };
  for (const Case& c : cases) {
    platform::FakeEnvironment env;
    if (c.variable) {
      env.set("VANDU_SERVER", *c.variable);
    } else {
      env.unset("VANDU_SERVER");
    }
    EXPECT_EQ(window_server_address(env, "https://api.vandu.test"), c.seen)
        << c.variable.value_or("(unset)");
  }
  // The built-in address passes the same check as the variable. Only the name in front of the
  // message differs, so the reader knows which of the two to correct.
  platform::FakeEnvironment unset;
  unset.unset("VANDU_SERVER");
  EXPECT_EQ(window_server_address(unset, "http://example.com"),
            std::unexpected("VANDU_DEFAULT_SERVER: " + https_only));
}

TEST(DefaultLocalFolder, VanduInTheProfileFolderElseNothing) {
  platform::FakeEnvironment env;
  // Both are set to different folders so that the result shows which one wins.
  env.set("USERPROFILE", "/home/ann").set("HOME", "/home/other");
  EXPECT_EQ(default_local_folder(env), "/home/ann/Vandu");
  env.unset("USERPROFILE");
  EXPECT_EQ(default_local_folder(env), "/home/other/Vandu");
  // The home from the user database is a further source, so it is removed as well. With none left
  // the result is empty, not "/Vandu".
  env.unset("HOME").set_passwd_home(std::nullopt);
  EXPECT_EQ(default_local_folder(env), "");
}

TEST(SecretTextTest, KeepsItsTextWhenItGrowsAndEmptiesWhenCleared) {
  SecretText text("pass");
  EXPECT_EQ(text.view(), "pass");
  EXPECT_GE(text.capacity(), SecretText::kReserved);
  const std::string long_text(3 * SecretText::kReserved, 'x');
  // Growing may move the text, so only the pointer returned here is used. The copy skips the first
  // four characters: they must still be "pass" from before the growth.
  char* buffer = text.resize(long_text.size());
  std::copy(long_text.begin() + 4, long_text.end(), buffer + 4);
  EXPECT_EQ(text.view().substr(0, 4), "pass");
  EXPECT_EQ(text.view().substr(4), long_text.substr(4));
  // A terminator stands behind the last character, outside the counted length, for readers that
  // expect a C string.
  EXPECT_EQ(buffer[long_text.size()], '\0');
  text.resize(2);
  EXPECT_EQ(text.view(), "pa");
  text.assign("code");
  EXPECT_EQ(text.view(), "code");
  text.clear();
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace vandu::ui
