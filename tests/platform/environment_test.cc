/*
 * Checks that an unset variable stays distinct from an empty one, both in the fake environment
 * that tests fill by hand and in the real process, and that the fake takes user id and passwd home
 * from the process until told otherwise.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vandu::platform {
namespace {

TEST(FakeEnvironmentTest, TellsUnsetFromEmpty) {
  FakeEnvironment env;
  env.set("A", "1").set("EMPTY", "").set("GONE", "x").unset("GONE");
  EXPECT_EQ(env.get("A"), "1");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("GONE"), std::nullopt);
  EXPECT_EQ(env.get("NEVER_SET"), std::nullopt);
}

TEST(FakeEnvironmentTest, PasswdHomeAndUserIdDefaultToTheProcess) {
  FakeEnvironment env;
  EXPECT_EQ(env.user_id(), getuid());
  EXPECT_EQ(env.home_from_passwd(), process_environment().home_from_passwd());
  env.set_passwd_home("/home/someone");
  EXPECT_EQ(env.home_from_passwd(), "/home/someone");
  // An explicit nullopt is a setting too: the fake then reports no home instead of going back to
  // the process's own.
  env.set_passwd_home(std::nullopt);
  EXPECT_EQ(env.home_from_passwd(), std::nullopt);
}

TEST(ProcessEnvironmentTest, ReadsTheRealProcess) {
  ASSERT_EQ(setenv("VANDU_TEST_VARIABLE", "value", 1), 0);
  ASSERT_EQ(setenv("VANDU_TEST_EMPTY", "", 1), 0);
  const Environment& env = process_environment();
  EXPECT_EQ(env.get("VANDU_TEST_VARIABLE"), "value");
  EXPECT_EQ(env.get("VANDU_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("VANDU_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(env.user_id(), getuid());
  auto home = env.home_from_passwd();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->front(), '/');
}

TEST(HostNameTest, MatchesGethostname) {
  // Zeroed and one byte larger than the size passed on, since gethostname need not terminate a
  // name it cuts short.
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  if (expected[0] == '\0') {
    EXPECT_EQ(host_name(), std::nullopt);
  } else {
    EXPECT_EQ(host_name(), std::string(expected));
  }
}

}  // namespace
}  // namespace vandu::platform
