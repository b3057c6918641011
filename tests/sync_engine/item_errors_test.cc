/*
 * Checks where a failure on one path ends up in the summary of a sync pass. Small builders wrap
 * server replies and system error codes either directly or inside a session error, since both
 * shapes reach record_item_error. The table test gives each failure a fresh summary and looks at
 * every place it could be filed, so one that lands in two places fails. The tests after it send
 * two failures into one summary, where the second call meets what the first one left, and then try
 * the quota check alone.
 */
#include "core/sync_engine/item_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace vandu {
namespace {

SyncError api(ApiError e) {
  return SyncError::from_api(std::move(e));
}
SyncError in_session(ApiError e) {
  return SyncError::from_session(SessionError::from_api(std::move(e)));
}
SyncError io(int code) {
  return SyncError::from_io(platform::OsError::from_errno(code));
}
// The text stays "reading /x: busy" whatever the code, so the ENOENT row passes only if the code
// is what gets judged.
SyncError session_io(int code) {
  return SyncError::from_session(
      SessionError::from_io(platform::OsError::refusal(code, "reading /x: busy")));
}

// The outcomes are exclusive as the table uses them, though two leave more than one trace:
// SignedOut also writes an error line, and ErrorLine also adds an activity entry.
enum class Filed { SignedOut, Deferred, StorageFull, ErrorLine, Problem };

TEST(RecordItemError, SortsEveryFailureIntoOnePlace) {
  struct Case {
    const char* what;
    SyncError error;
    Filed filed;
    std::string text;  // the error line's text after "p: ", or the problem's text
  };
  // The server's code matters as well as the status: 403 appears here as a sign-out and as full
  // storage. An empty text on a Deferred or StorageFull row means there is none to compare; on an
  // ErrorLine row it means the formatted error is expected.
  const Case cases[] = {
      {"401", api(ApiError::server(401, "unauthorized", "token expired")), Filed::SignedOut,
       "server error 401 unauthorized: token expired"},
      {"403 suspended in a session error",
       in_session(ApiError::server(403, "account_suspended", "suspended")), Filed::SignedOut,
       "server error 403 account_suspended: suspended"},
      {"file busy", io(EBUSY), Filed::Deferred, ""},
      {"text busy inside a session error", session_io(ETXTBSY), Filed::Deferred, ""},
      {"a file gone before its upload opened it", session_io(ENOENT), Filed::Deferred, ""},
      {"quota", in_session(ApiError::server(403, "quota_exceeded", "full")), Filed::StorageFull,
       ""},
      {"503 after the retries", in_session(ApiError::server(503, "unavailable", "later")),
       Filed::ErrorLine, "server error 503 unavailable: later"},
      {"no reply", api(ApiError::transport("connection refused")), Filed::ErrorLine,
       "network error: connection refused"},
      {"404", in_session(ApiError::server(404, "not_found", "gone")), Filed::ErrorLine,
       "server error 404 not_found: gone"},
      {"409", api(ApiError::server(409, "conflict", "stale")), Filed::ErrorLine,
       "server error 409 conflict: stale"},
      {"connection reset", io(ECONNRESET), Filed::ErrorLine, ""},
      {"400", in_session(ApiError::server(400, "bad_request", "bad parent")), Filed::Problem,
       "server error 400 bad_request: bad parent"},
      {"access refused", io(EACCES), Filed::Problem,
       "The system refused access to this item (permissions, or another program is protecting it)"},
      {"not permitted", io(EPERM), Filed::Problem,
       "The system refused access to this item (permissions, or another program is protecting it)"},
      {"name too long", io(ENAMETOOLONG), Filed::Problem,
       "The path is too long here; shorten the folder or file name"},
      {"disk full", io(ENOSPC), Filed::Problem, "The disk is full"},
      {"quota of the disk", io(EDQUOT), Filed::Problem, "The disk is full"},
      {"name not allowed", io(EILSEQ), Filed::Problem,
       "The file system here does not allow this name"},
      {"a folder appeared", SyncError::state("p: a folder appeared"), Filed::Problem,
       "state file error: p: a folder appeared"},
      {"bad shape", api(ApiError::bad_shape("missing node")), Filed::Problem,
       "unexpected response shape: missing node"},
  };
  platform::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new summary for each row keeps the counts below at 0 or 1 for this failure alone.
    SyncSummary summary;
    const bool stop = record_item_error(summary, "p", c.error, clock);
    // The call returns true just for a sign-out; after the other failures it returns false.
    EXPECT_EQ(stop, c.filed == Filed::SignedOut);
    EXPECT_EQ(summary.signed_out, c.filed == Filed::SignedOut);
    EXPECT_EQ(summary.deferred, c.filed == Filed::Deferred ? 1u : 0u);
    EXPECT_EQ(summary.storage_full, c.filed == Filed::StorageFull);
    const bool line = c.filed == Filed::SignedOut || c.filed == Filed::ErrorLine;
    ASSERT_EQ(summary.errors.size(), line ? 1u : 0u);
    if (line) {
      // The wording of "connection reset" comes from the system, so that row is compared with the
      // formatter's output, not with a fixed string.
      EXPECT_EQ(summary.errors[0], "p: " + (c.text.empty() ? fmt_sync_error(c.error) : c.text));
    }
    ASSERT_EQ(summary.activity.size(), c.filed == Filed::ErrorLine ? 1u : 0u);
    if (c.filed == Filed::ErrorLine) {
      EXPECT_EQ(summary.activity[0].kind, ActivityKind::Error);
      EXPECT_EQ(summary.activity[0].path, "p");
      EXPECT_EQ(summary.activity[0].detail, fmt_sync_error(c.error));
    }
    ASSERT_EQ(summary.problems.size(), c.filed == Filed::Problem ? 1u : 0u);
    if (c.filed == Filed::Problem) {
      // A problem keeps its path in a field of its own, so its text has no added "p: ". The "a
      // folder appeared" row shows one merely because the error's own text contains it.
      EXPECT_EQ(summary.problems[0], (SyncProblem{"p", c.text}));
    }
  }
}

// An empty message must leave the reason unset, not set to an empty string. The second failure, in
// the same summary, can then still supply one.
TEST(RecordItemError, SignOutKeepsTheServersMessageAsTheReason) {
  SyncSummary summary;
  record_item_error(summary, "a.txt", api(ApiError::server(401, "unauthorized", "")));
  EXPECT_EQ(summary.signed_out_reason, std::nullopt);
  record_item_error(summary, "b.txt",
                    in_session(ApiError::server(403, "account_suspended", "Account suspended")));
  EXPECT_EQ(summary.signed_out_reason, "Account suspended");
}

// The two failures differ in status (403 and 413) and in wrapping, yet share the server's code.
// Comparing the whole list of warnings proves that the second adds nothing.
TEST(RecordItemError, TwoQuotaFailuresWarnOnce) {
  SyncSummary summary;
  const SyncError quota = in_session(ApiError::server(403, "quota_exceeded", "full"));
  record_item_error(summary, "a", quota);
  record_item_error(summary, "b", api(ApiError::server(413, "quota_exceeded", "full")));
  EXPECT_TRUE(summary.storage_full);
  EXPECT_EQ(summary.warnings, std::vector<std::string>{std::string(kStorageFullWarning)});
  EXPECT_TRUE(summary.problems.empty());
  EXPECT_TRUE(summary.errors.empty());
}

// The words "quota_exceeded" in a message or a network error do not count; they must be the code
// of a server reply. A full local disk (ENOSPC) is a different matter from full storage on the
// account.
TEST(IsQuotaExceeded, NeedsTheServersCode) {
  EXPECT_TRUE(is_quota_exceeded(api(ApiError::server(507, "quota_exceeded", ""))));
  EXPECT_FALSE(is_quota_exceeded(api(ApiError::server(403, "forbidden", "quota_exceeded"))));
  EXPECT_FALSE(is_quota_exceeded(api(ApiError::transport("quota_exceeded"))));
  EXPECT_FALSE(is_quota_exceeded(io(ENOSPC)));
}

}  // namespace
}  // namespace vandu
