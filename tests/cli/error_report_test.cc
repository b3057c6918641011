// The error report: which error names which cause, and the layout of the cause chain.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/cli_error.h"

namespace vandu::cli {
namespace {

// Checks the exact text of error_report for errors built by hand, with no server and no run of the
// program. API, crypto and system errors are wrapped as session or sync errors and then turned
// into a CliError, whose head and causes make up the report. The number of causes decides the
// layout: none leaves the head alone, a single one is indented without a number, and several are
// numbered from 0. The "Error: " in front and the final line end seen in the command tests are not
// part of this text.
const std::string kNoEntry = platform::OsError::from_errno(ENOENT).text();

TEST(ErrorReport, HeadAloneIsOneTextEvenWithLineEnds) {
  EXPECT_EQ(error_report(CliError::message("node not found")), "node not found");
  EXPECT_EQ(error_report(CliError::message("two\nlines")), "two\nlines");
  // A server error with an empty message ends with the colon and a blank; it names no cause.
  EXPECT_EQ(error_report(CliError::from(ApiError::server(500, "oops", ""))),
            "server error 500 oops: ");
  EXPECT_EQ(error_report(CliError::from(
                SessionError::from_api(ApiError::server(403, "quota_exceeded", "full")))),
            "server error 403 quota_exceeded: full");
}

TEST(ErrorReport, OneCauseIsIndentedByFourBlanks) {
  // The session layer adds neither a prefix nor a level: the report equals that of
  // SyncError::from_io below.
  const SyncError wrapped =
      SyncError::from_session(SessionError::from_io(platform::OsError::from_errno(ENOENT)));
  EXPECT_EQ(error_report(CliError::from(wrapped)),
            "io error: " + kNoEntry + "\n\nCaused by:\n    " + kNoEntry);
  EXPECT_EQ(error_report(CliError::from(SyncError::from_io(platform::OsError::from_errno(ENOENT)))),
            "io error: " + kNoEntry + "\n\nCaused by:\n    " + kNoEntry);
  EXPECT_EQ(
      error_report(CliError::from(SessionError::from_crypto(CryptoError::base64("bad byte")))),
      "invalid base64: bad byte\n\nCaused by:\n    bad byte");
  EXPECT_EQ(error_report(CliError::context("login with 2FA code failed",
                                           SessionError::of(SessionError::Kind::BadTotp))),
            "login with 2FA code failed\n\nCaused by:\n    that code was not accepted");
  // Errors that name no cause.
  EXPECT_EQ(error_report(CliError::from(SyncError::state("gone"))), "state file error: gone");
  EXPECT_EQ(error_report(CliError::from(SessionError::from_crypto(CryptoError::open_failed()))),
            "AES-GCM open failed (wrong key or tampered data)");
}

TEST(ErrorReport, SeveralCausesAreNumberedInAFieldOfFive) {
  // The wrapped error becomes cause 0 and its own cause follows as cause 1.
  const CliError error = CliError::context(
      "login with 2FA code failed", SessionError::from_io(platform::OsError::from_errno(ENOENT)));
  EXPECT_EQ(error_report(error), "login with 2FA code failed\n\nCaused by:\n    0: io error: " +
                                     kNoEntry + "\n    1: " + kNoEntry);
}

TEST(ErrorReport, ContinuationLinesOfACauseLineUpUnderItsText) {
  const SessionError multi_line =
      SessionError::from_api(ApiError::server(500, "x", "first\nsecond"));
  EXPECT_EQ(error_report(CliError::context("context", multi_line)),
            "context\n\nCaused by:\n    server error 500 x: first\n    second");
  // "    0: " takes seven columns, so the second line of a numbered cause starts after seven
  // blanks; an unnumbered one needs four.
  CliError two{"head", {"a\nb", "c"}};
  EXPECT_EQ(error_report(two), "head\n\nCaused by:\n    0: a\n       b\n    1: c");
}

}  // namespace
}  // namespace vandu::cli
