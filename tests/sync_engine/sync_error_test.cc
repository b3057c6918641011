// The engine's error texts and causes, the server message read out of an error, and the names
// of modes and statuses.
#include "core/sync_engine/sync_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/progress/sync_mode.h"

namespace vandu {
namespace {

// An empty optional means that the error has no cause or no server message, which is not the same
// as an empty text.
struct ErrorCase {
  const char* label;
  SyncError error;
  std::string text;
  std::optional<std::string> cause;
  std::optional<std::string> server_message;
};

TEST(SyncErrorTest, TextsCausesAndServerMessages) {
  const platform::OsError enoent = platform::OsError::from_errno(ENOENT);
  // The wording for ENOENT differs between systems, so the expected texts are built from what this
  // system reports.
  const std::string os_text = enoent.text();
  const ApiError refused = ApiError::server(401, "bad_token", "please sign in again");
  // A server error without words of its own must give no server message, not an empty one. Its
  // full text is still there.
  const ApiError silent = ApiError::server(500, "oops", "");
  // The same API and I/O errors appear directly and wrapped in a session error. Wrapping must not
  // change the text, the cause or the server message.
  const ErrorCase cases[] = {
      {"io", SyncError::from_io(enoent), "io error: " + os_text, os_text, std::nullopt},
      {"state", SyncError::state("x is missing"), "state file error: x is missing", std::nullopt,
       std::nullopt},
      {"disk full", SyncError::disk_full("The disk is full"), "The disk is full", std::nullopt,
       std::nullopt},
      {"api server", SyncError::from_api(refused),
       "server error 401 bad_token: please sign in again", std::nullopt, "please sign in again"},
      {"api server, empty message", SyncError::from_api(silent), fmt_api_error(silent),
       std::nullopt, std::nullopt},
      {"api transport", SyncError::from_api(ApiError::transport("timed out")),
       "network error: timed out", std::nullopt, std::nullopt},
      {"session api", SyncError::from_session(SessionError::from_api(refused)),
       fmt_api_error(refused), std::nullopt, "please sign in again"},
      {"session io", SyncError::from_session(SessionError::from_io(enoent)), "io error: " + os_text,
       os_text, std::nullopt},
      {"session cancelled",
       SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)),
       "stopped before it finished", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, since every row runs through the same three checks.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fmt_sync_error(c.error), c.text);
    EXPECT_EQ(sync_error_cause(c.error), c.cause);
    EXPECT_EQ(server_error_message(c.error), c.server_message);
  }
}

TEST(SyncErrorTest, OnlyTheSessionCancellationMeansStopped) {
  EXPECT_TRUE(
      is_cancellation(SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled))));
  EXPECT_FALSE(
      is_cancellation(SyncError::from_session(SessionError::of(SessionError::Kind::BadTotp))));
  // This error carries the same words as a real cancellation, so the answer has to come from the
  // kind of error and not from its text.
  EXPECT_FALSE(is_cancellation(SyncError::state("stopped before it finished")));
}

TEST(SyncNamesTest, ModesAndStatusesRoundTripThroughTheirNames) {
  // Each pair is checked in both directions, so a name that is written can be read back as the
  // same value.
  for (auto [mode, name] :
       {std::pair{SyncMode::Sync, "sync"}, std::pair{SyncMode::DownloadOnly, "download_only"},
        std::pair{SyncMode::BackupOnly, "backup_only"}}) {
    EXPECT_EQ(sync_mode_name(mode), name);
    EXPECT_EQ(sync_mode_from_name(name), mode);
  }
  for (auto [status, name] :
       {std::pair{SyncStatus::Idle, "idle"}, std::pair{SyncStatus::Syncing, "syncing"},
        std::pair{SyncStatus::Paused, "paused"}, std::pair{SyncStatus::StorageFull, "storage_full"},
        std::pair{SyncStatus::OverLimit, "over_limit"}, std::pair{SyncStatus::Error, "error"}}) {
    EXPECT_EQ(sync_status_name(status), name);
    EXPECT_EQ(sync_status_from_name(name), status);
  }
  // Names match exactly: a capital letter, an empty name or a hyphen in place of the underscore
  // gives no value, not a default one.
  EXPECT_FALSE(sync_mode_from_name("Sync"));
  EXPECT_FALSE(sync_mode_from_name(""));
  EXPECT_FALSE(sync_status_from_name("storage-full"));
}

}  // namespace
}  // namespace vandu
