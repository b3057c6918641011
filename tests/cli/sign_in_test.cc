// Console sign-in through the real binary: the prompts on a pseudo-terminal (the password
// hidden, the terminal restored also after Ctrl-C), the environment's credentials, the two-step
// code asked once, and the error reports of failed sign-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "tests/cli/cli_fixture.h"

namespace vandu::cli::testing {
namespace {

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::size_t logins_in(const Json& log) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const Json& entry) {
    return entry["path"] == "/api/v1/auth/login";
  }));
}

class ConsoleSignIn : public CliTest {};

TEST_F(ConsoleSignIn, PromptsOnTheTerminalWithThePasswordHidden) {
  // The password keeps the blanks around it; the e-mail address loses them.
  ASSERT_TRUE(server_.create_account("bea@example.com", "  spaced pw "));
  Environment env = env_;
  env["VANDU_EMAIL"] = "bea@example.com";  // alone it is not used
  TerminalRun run({"--server", server_.base_url(), "login"}, env);

  ASSERT_TRUE(run.wait_for("Email: ")) << run.screen();
  EXPECT_TRUE(run.echo_on());
  run.type("   Bea@Example.com \t\n");
  ASSERT_TRUE(run.wait_for("Password: ")) << run.screen();
  EXPECT_FALSE(run.echo_on());
  run.type("  spaced pw \n");
  const Ended ended = run.finish();

  EXPECT_EQ(ended.status, 0) << run.err();
  EXPECT_NE(run.screen().find("Logged in as bea@example.com"), std::string::npos) << run.screen();
  EXPECT_EQ(run.screen().find("spaced pw"), std::string::npos) << "the password was echoed";
  EXPECT_TRUE(run.echo_on());
}

TEST_F(ConsoleSignIn, CtrlCAtThePasswordPromptRestoresTheTerminal) {
  TerminalRun run({"--server", server_.base_url(), "login"}, env_);
  ASSERT_TRUE(run.wait_for("Email: "));
  run.type("ann@example.com\n");
  ASSERT_TRUE(run.wait_for("Password: "));
  ASSERT_FALSE(run.echo_on());
  run.type("half a passw\x03");
  const Ended ended = run.finish();
  EXPECT_EQ(ended.signal, SIGINT);
  EXPECT_TRUE(run.echo_on());
  EXPECT_EQ(logins_in(server_.log()), 0u);
}

TEST_F(ConsoleSignIn, EndOfInputAtThePasswordPromptIsAnError) {
  TerminalRun run({"--server", server_.base_url(), "login"}, env_);
  ASSERT_TRUE(run.wait_for("Email: "));
  run.type("ann@example.com\n");
  ASSERT_TRUE(run.wait_for("Password: "));
  run.type("\x04");
  const Ended ended = run.finish();
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(run.err(), "Error: unexpected end of input at the password prompt\n");
  EXPECT_TRUE(run.echo_on());
}

TEST_F(ConsoleSignIn, WithoutATerminalThePasswordCannotBeAskedFor) {
  // Only one of the two variables is set, and standard input is at its end: the e-mail address
  // is empty and the password prompt still follows, and fails for want of a terminal.
  Environment env = env_;
  env["VANDU_PASSWORD"] = kPassword;
  const Finished run = run_vandu({"--server", server_.base_url(), "login"}, env, "");
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.out, "Email: ");
  EXPECT_NE(run.err.find("Error: there is no terminal to ask for the password ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("set VANDU_EMAIL and VANDU_PASSWORD"), std::string::npos);
  EXPECT_EQ(logins_in(server_.log()), 0u);
}

TEST_F(ConsoleSignIn, EnvironmentCredentialsAreUsedAsTheyAreEvenWhenEmpty) {
  Environment env = env_;
  env["VANDU_EMAIL"] = kEmail;
  env["VANDU_PASSWORD"] = "";
  const Finished run = run_vandu({"--server", server_.base_url(), "login"}, env);
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.out, "");
  // A failed first sign-in is one line, with no "Caused by:".
  EXPECT_EQ(run.err,
            "Error: login failed: server error 401 bad_credentials: wrong e-mail address or "
            "password\n");
}

TEST_F(ConsoleSignIn, TheTwoStepCodeIsAskedOnceOnStandardInput) {
  ASSERT_TRUE(server_.create_account("cy@example.com", "pw", kKdfPbkdf2, 1000, "123456"));
  Environment env = env_;
  env["VANDU_EMAIL"] = "cy@example.com";
  env["VANDU_PASSWORD"] = "pw";

  const Finished good = run_vandu({"--server", server_.base_url(), "login"}, env, " 123456 \n");
  EXPECT_EQ(good.ended.status, 0) << good.err;
  EXPECT_EQ(good.out,
            "Authentication code (6 digits, or a backup code): Logged in as cy@example.com\n"
            "0 item(s) in My files:\n");
  EXPECT_EQ(logins_in(server_.log()), 2u);

  ASSERT_TRUE(server_.clear_log());
  const Finished wrong = run_vandu({"--server", server_.base_url(), "login"}, env, "000000\n");
  EXPECT_EQ(wrong.ended.status, 1);
  EXPECT_EQ(count_of(wrong.out, "Authentication code"), 1u);
  EXPECT_EQ(wrong.err,
            "Error: login with 2FA code failed\n\nCaused by:\n    that code was not "
            "accepted\n");
  EXPECT_EQ(logins_in(server_.log()), 2u);
}

}  // namespace
}  // namespace vandu::cli::testing
