// The service's whole visible state as one record, DaemonStatus, carried by the `status` reply,
// with the progress and activity records inside it. The writer gives every key in the order
// below (null for none, [] for an empty list); the reader takes keys in any order, skips keys it
// does not know, gives the defaults below for missing keys and requires only `remembered`, so
// that the reply of an older service, which lacks the later keys, still reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/progress/progress.h"
#include "core/progress/sync_mode.h"

namespace vandu {

struct DaemonStatus {
  std::optional<std::string> logged_in_as;
  bool remembered = false;  // required when reading
  std::optional<std::string> syncing_path;
  std::optional<SyncMode> mode;
  std::optional<std::string> note;
  std::optional<SyncStatus> sync_status;
  std::optional<std::string> plan_name;
  std::optional<std::uint64_t> quota_bytes;
  std::optional<std::uint64_t> used_bytes;
  std::vector<std::string> excluded;
  bool paused = false;
  bool autostart = false;
  std::optional<std::uint64_t> last_check;
  std::optional<std::string> saved_path;
  std::optional<SyncMode> saved_mode;
  std::vector<std::string> saved_excluded;
  std::vector<ActivityEvent> recent;  // newest first
  std::optional<ProgressInfo> progress;
  bool upload_new_only = false;
  bool saved_upload_new_only = false;
  std::string daemon_version;  // "" from a service too old to send it
  std::vector<ActivityEvent> problems;
  std::optional<std::string> signed_out_reason;
  // The e-mail address of the remembered sign-in that the service is restoring while nobody is
  // signed in (none from a service too old to say), and whether a try of it has already failed
  // to reach the server, so that it waits to try again.
  std::optional<std::string> restoring_as;
  bool restore_retrying = false;

  bool operator==(const DaemonStatus&) const = default;
};

// Appends the 25 keys of the status, each after a comma, to the compact text of an object that
// already holds the reply's tag.
void append_daemon_status(std::string& out, const DaemonStatus& status);
// Reads the status from the keys of `record` (the reply object).
[[nodiscard]] std::expected<DaemonStatus, std::string> read_daemon_status(
    const RecordReader& record);

// The records inside the status, every key in declaration order.
void append_progress_info(std::string& out, const ProgressInfo& progress);
void append_activity_event(std::string& out, const ActivityEvent& event);
// `verb`, `done` and `total` are required; an activity kind that is not one of the eight names
// reads as "other".
[[nodiscard]] std::expected<ProgressInfo, std::string> read_progress_info(const Json& value);
[[nodiscard]] std::expected<ActivityEvent, std::string> read_activity_event(const Json& value);

}  // namespace vandu
