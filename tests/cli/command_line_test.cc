// The command line of the real binary: usage errors and help, their streams and statuses, and
// that none of them signs in.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace vandu::cli::testing {
namespace {

// Runs the built program with raw argument lists and checks its exit status and both output
// streams. The tests call run_vandu directly, because the fixture's vandu() puts --server in front
// of the arguments, and here the place of that option, or its absence, is part of what is tested.
// A table of UsageCase rows goes through one loop, while the other two tests compare whole
// outputs. The table runs with valid credentials in the environment, so a command that went on to
// sign in at the test server would need no prompt and would show up in the server's log.
struct UsageCase {
  const char* what;
  // Everything after the program's name, with nothing added: a row that needs the server names it
  // itself.
  std::vector<std::string> args;
  // 2 for a command line that is refused, 0 for help that was asked for.
  int status;
  // A text the stream must hold: standard output for status 0, standard error otherwise.
  std::vector<std::string> shown;
};

// Adds nothing to CliTest; it gives these tests a suite name of their own.
class CommandLine : public CliTest {};

TEST_F(CommandLine, UsageErrorsAndHelpNeverSignIn) {
  const std::string url = server_.base_url();
  // Running with no arguments prints help but still counts as a usage error, so that row has
  // status 2 and its help is looked for on standard error, whereas "help" and "--help" have status
  // 0 and print to standard output.
  const std::vector<UsageCase> cases = {
      {"no arguments: the full help", {}, 2, {"Usage:", "login", "rm", "--server"}},
      {"only --server", {"--server", url}, 2, {"A subcommand is required", "--help"}},
      {"sync without a folder", {"--server", url, "sync"}, 2, {"LOCAL_PATH"}},
      {"sync without a folder, --server after", {"sync", "--server", url}, 2, {"LOCAL_PATH"}},
      {"--mode in another case",
       {"--server", url, "sync", "f", "--mode", "Download"},
       2,
       {"--mode", "{sync,download,backup}"}},
      {"--mode twice",
       {"--server", url, "sync", "f", "--mode", "sync", "--mode", "backup"},
       2,
       {"--mode"}},
      {"--server twice", {"--server", url, "login", "--server", url}, 2, {"--server"}},
      {"a positional too many", {"--server", url, "rm", "a", "b"}, 2, {"b"}},
      {"an unknown option", {"--server", url, "login", "--bogus"}, 2, {"--bogus"}},
      {"a mistyped subcommand", {"--server", url, "lgin"}, 2, {"'lgin'", "'login'"}},
      {"an unknown subcommand", {"--server", url, "frobnicate"}, 2, {"'frobnicate'"}},
      {"a value that is not UTF-8", {"--server", url, "rename", "id", "bad\xff"}, 2, {"UTF-8"}},
      {"both answers to the deletion warning",
       {"--server", url, "sync", "f", "--accept-deletions", "--restore-missing"},
       2,
       {"--accept-deletions excludes --restore-missing"}},
      {"an answer given twice",
       {"--server", url, "sync", "f", "--restore-missing", "--restore-missing"},
       2,
       {"--restore-missing"}},
      {"an exclusion of nothing",
       {"--server", url, "sync", "f", "--exclude", "/"},
       2,
       {"'/'", "--exclude", "it names no folder"}},
      {"an empty exclusion",
       {"--server", url, "sync", "f", "--exclude", ""},
       2,
       {"''", "it names no folder"}},
      {"an exclusion with an empty part",
       {"--server", url, "sync", "f", "--exclude", "Work//Old"},
       2,
       {"'Work//Old'", "not empty"}},
      {"an exclusion with a dot",
       {"--server", url, "sync", "f", "--exclude", "./Photos"},
       2,
       {"'./Photos'"}},
      {"an exclusion that climbs",
       {"--server", url, "sync", "f", "--exclude", "Work/../.."},
       2,
       {"'Work/../..'"}},
      {"help of sync",
       {"help", "sync"},
       0,
       {"Usage: vandu sync", "LOCAL_PATH", "MODE", "=sync", "{sync,download,backup}", "EXCLUDE",
        "Web folder to leave out (selective sync)", "--accept-deletions",
        "Confirm the removals that a mass-deletion warning held back", "--restore-missing",
        "Bring back the items that a mass-deletion warning named"}},
      {"sync --help",
       {"sync", "--help"},
       0,
       {"Usage: vandu sync", "=sync", "{sync,download,backup}"}},
      {"help",
       {"help"},
       0,
       {"Vandu desktop sync client (prototype CLI)", "Usage: vandu [OPTIONS] SUBCOMMAND",
        "Move a node to trash (recoverable) by id",
        "Base URL of the Vandu server. Defaults to the address this build was made with "
        "(VANDU_DEFAULT_SERVER); give another for local testing"}},
      {"--help", {"--help"}, 0, {"Usage: vandu", "download"}},
      {"help of an unknown subcommand", {"help", "nope"}, 2, {"'nope'"}},
      {"help of mkdir",
       {"help", "mkdir"},
       0,
       {"Create a folder (parent omitted = root)", "PARENT"}},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished run = run_vandu(c.args, signed_in_);
    EXPECT_EQ(run.ended.status, c.status);
    // Chosen by the expected status, not by the one the run gave: {"help", "nope"} expects 2, so
    // 'nope' must be on standard error and standard output must be empty.
    const std::string& stream = c.status == 0 ? run.out : run.err;
    const std::string& other = c.status == 0 ? run.err : run.out;
    // Each text is searched for on its own, so neither the order of the texts nor the wording
    // between them is fixed.
    for (const std::string& text : c.shown) {
      EXPECT_NE(stream.find(text), std::string::npos) << text << " not in:\n" << stream;
    }
    EXPECT_EQ(other, "");
  }
  // The array can be empty without a clear_log() first because the fixture's create_account leaves
  // no entry in the log.
  EXPECT_EQ(server_.log(), Json::array());
}

// Pins the full output of the first spelling and compares the other two with it, so a change to
// the greeting needs an edit in one place only.
TEST_F(CommandLine, ServerBeforeOrAfterTheSubcommandIsTheSame) {
  const Finished before = run_vandu({"--server", server_.base_url(), "login"}, signed_in_);
  const Finished after = run_vandu({"login", "--server", server_.base_url()}, signed_in_);
  const Finished joined = run_vandu({"login", "--server=" + server_.base_url()}, signed_in_);
  EXPECT_EQ(before.ended.status, 0) << before.err;
  EXPECT_EQ(before.out, "Logged in as ann@example.com\n0 item(s) in My files:\n");
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.ended.status, 0);
  EXPECT_EQ(joined.out, before.out);
}

TEST_F(CommandLine, AServerAddressThatIsRefusedEndsTheRunBeforeAnyPrompt) {
  // No credentials in the environment: a prompt would show on standard output.
  const Finished run = run_vandu({"--server", "http://example.com", "login"}, env_);
  // The address is well formed as an option value, so this is a failed login with status 1 and not
  // a usage error with status 2.
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: login failed: network error: the server address must use https (plain http "
            "is allowed only for 127.0.0.1, [::1] and localhost)\n");
}

}  // namespace
}  // namespace vandu::cli::testing
