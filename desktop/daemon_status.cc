/*
 * Writes the daemon's status, with its progress and activity records, as JSON text, and reads the
 * same records back. The append functions add to the caller's string in a fixed key order and put
 * the commas into the literals; the read functions go through a RecordReader and hand back the
 * first error as text. The two directions meet in the key names alone, so a key changed on one
 * side has to change on the other. The status itself is a run of members inside an object that the
 * caller opens and closes, while progress and events are whole objects.
 */
#include "desktop/daemon_status.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "desktop/json_text.h"
#include "desktop/record_fields.h"
#include "platform/try.h"

namespace vandu {

namespace {

// The keys a progress record is opened with, the same nine that append_progress_info writes and
// read_progress_info looks up; a new field belongs in all three places. The array size is spelled
// out: a tenth name without a larger size does not compile, and a size that is too large leaves an
// empty name at the end.
constexpr std::array<std::string_view, 9> kProgressFields = {"verb",
                                                             "done",
                                                             "total",
                                                             "current",
                                                             "current_bytes_done",
                                                             "current_bytes_total",
                                                             "active",
                                                             "partial_permille",
                                                             "since"};
// The same agreement holds between these four keys, append_activity_event and read_activity_event.
constexpr std::array<std::string_view, 4> kEventFields = {"at", "kind", "path", "detail"};

// Where an error inside a nested record was found: " in `recent`" after the record's own text.
std::string in_key(std::string error, std::string_view key) {
  return fmt::format("{} in `{}`", error, key);
}

// A missing key gives an empty list, so a status without it can still be read. A null that is
// present is not an array and is an error. One bad element fails the whole list, and the events
// read before it are dropped.
[[nodiscard]] std::expected<std::vector<ActivityEvent>, std::string> event_list_field(
    const RecordReader& record, std::string_view key) {
  std::vector<ActivityEvent> events;
  const Json* value = record.find(key);
  if (value == nullptr) {
    return events;
  }
  if (!value->is_array()) {
    // This text is given the key directly; errors from inside an element do not know which list
    // they were in, so in_key adds it below.
    return std::unexpected(invalid_type_text(*value, "a sequence", key));
  }
  events.reserve(value->size());
  for (const Json& element : *value) {
    auto event = read_activity_event(element);
    if (!event) {
      return std::unexpected(in_key(std::move(event.error()), key));
    }
    events.push_back(std::move(*event));
  }
  return events;
}

void append_event_list(std::string& out, const std::vector<ActivityEvent>& events) {
  out += '[';
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The comma goes before each element but the first, so an empty list becomes [] and two events
    // become [{...},{...}] with no comma at the end.
    if (i != 0) {
      out += ',';
    }
    append_activity_event(out, events[i]);
  }
  out += ']';
}

void append_text_list(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    // Goes through append_json_string because these texts may hold quotes or backslashes, which
    // would otherwise end or garble the JSON string.
    append_json_string(out, texts[i]);
  }
  out += ']';
}

// A missing mode is written as null, so the key is present in the text either way.
void append_mode(std::string& out, const std::optional<SyncMode>& mode) {
  if (mode) {
    append_json_string(out, sync_mode_name(*mode));
  } else {
    out += "null";
  }
}

}  // namespace

// Writes one whole object with its nine keys present whatever the values are: with `done` 3,
// `total` 10 and no current file it starts with the verb, then "done":3,"total":10,"current":null.
// Numbers are written without quotes, as the reader takes them with its integer functions.
void append_progress_info(std::string& out, const ProgressInfo& progress) {
  out += "{\"verb\":";
  append_json_string(out, progress.verb);
  out += ",\"done\":";
  append_json_number(out, progress.done);
  out += ",\"total\":";
  append_json_number(out, progress.total);
  out += ",\"current\":";
  append_json_string_or_null(out, progress.current);
  out += ",\"current_bytes_done\":";
  append_json_number_or_null(out, progress.current_bytes_done);
  out += ",\"current_bytes_total\":";
  append_json_number_or_null(out, progress.current_bytes_total);
  out += ",\"active\":";
  append_json_number(out, progress.active);
  out += ",\"partial_permille\":";
  append_json_number(out, progress.partial_permille);
  out += ",\"since\":";
  append_json_number(out, progress.since);
  out += '}';
}

void append_activity_event(std::string& out, const ActivityEvent& event) {
  out += "{\"at\":";
  append_json_number(out, event.at);
  // The kind's name is placed between the quotes as it is, without escaping, so activity_kind_name
  // must give names free of quotes, backslashes and control characters. Path and detail are free
  // text and are escaped.
  out += ",\"kind\":\"";
  out += activity_kind_name(event.kind);
  out += "\",\"path\":";
  append_json_string(out, event.path);
  out += ",\"detail\":";
  append_json_string_or_null(out, event.detail);
  out += '}';
}

// Fields are read one after another, and the first that fails ends the reading with its error.
// `active` and `partial_permille` fall back to 0 when missing, so a record without them still
// gives a usable progress.
[[nodiscard]] std::expected<ProgressInfo, std::string> read_progress_info(const Json& value) {
  VANDU_TRY(const RecordReader record,
            RecordReader::open(value, "struct ProgressInfo", kProgressFields, false));
  ProgressInfo progress;
  VANDU_TRY(progress.verb, record.string("verb"));
  VANDU_TRY(progress.done, record.u32("done"));
  VANDU_TRY(progress.total, record.u32("total"));
  VANDU_TRY(progress.current, record.optional_string("current"));
  VANDU_TRY(progress.current_bytes_done, optional_u64_field(record, "current_bytes_done"));
  VANDU_TRY(progress.current_bytes_total, optional_u64_field(record, "current_bytes_total"));
  VANDU_TRY(progress.active, u32_field_or(record, "active", 0));
  VANDU_TRY(progress.partial_permille, u32_field_or(record, "partial_permille", 0));
  // A missing `since` leaves the value that ProgressInfo starts with; a key that is present has to
  // be a valid number.
  if (record.find("since") != nullptr) {
    VANDU_TRY(progress.since, record.u64("since"));
  }
  return progress;
}

[[nodiscard]] std::expected<ActivityEvent, std::string> read_activity_event(const Json& value) {
  VANDU_TRY(const RecordReader record,
            RecordReader::open(value, "struct ActivityEvent", kEventFields, false));
  ActivityEvent event;
  VANDU_TRY(event.at, record.u64("at"));
  // The kind is fetched as a raw value because two cases are told apart: a value that is not a
  // string, such as 5, is an error, while a string with an unknown name becomes Other. One
  // unfamiliar kind therefore does not make the whole status unreadable, but its name is lost if
  // the event is written out again.
  VANDU_TRY(const Json* kind, record.required("kind"));
  if (!kind->is_string()) {
    return std::unexpected(invalid_type_text(*kind, "variant identifier", "kind"));
  }
  event.kind =
      activity_kind_from_name(kind->get_ref<const std::string&>()).value_or(ActivityKind::Other);
  VANDU_TRY(event.path, record.string("path"));
  VANDU_TRY(event.detail, record.optional_string("detail"));
  return event;
}

// The text starts with a comma and has no braces, so the caller must already have opened an object
// and written at least one member, and must close it afterwards. Values that are not set are
// written as null, not left out.
void append_daemon_status(std::string& out, const DaemonStatus& status) {
  out += ",\"logged_in_as\":";
  append_json_string_or_null(out, status.logged_in_as);
  out += ",\"remembered\":";
  append_json_boolean(out, status.remembered);
  out += ",\"syncing_path\":";
  append_json_string_or_null(out, status.syncing_path);
  out += ",\"mode\":";
  append_mode(out, status.mode);
  out += ",\"note\":";
  append_json_string_or_null(out, status.note);
  out += ",\"sync_status\":";
  if (status.sync_status) {
    append_json_string(out, sync_status_name(*status.sync_status));
  } else {
    out += "null";
  }
  out += ",\"plan_name\":";
  append_json_string_or_null(out, status.plan_name);
  out += ",\"quota_bytes\":";
  append_json_number_or_null(out, status.quota_bytes);
  out += ",\"used_bytes\":";
  append_json_number_or_null(out, status.used_bytes);
  out += ",\"excluded\":";
  append_text_list(out, status.excluded);
  out += ",\"paused\":";
  append_json_boolean(out, status.paused);
  out += ",\"autostart\":";
  append_json_boolean(out, status.autostart);
  out += ",\"last_check\":";
  append_json_number_or_null(out, status.last_check);
  out += ",\"saved_path\":";
  append_json_string_or_null(out, status.saved_path);
  out += ",\"saved_mode\":";
  append_mode(out, status.saved_mode);
  out += ",\"saved_excluded\":";
  append_text_list(out, status.saved_excluded);
  out += ",\"recent\":";
  append_event_list(out, status.recent);
  out += ",\"progress\":";
  // The nested object is complete in itself, so it can follow its key directly; null tells the
  // reader that nothing is in progress.
  if (status.progress) {
    append_progress_info(out, *status.progress);
  } else {
    out += "null";
  }
  out += ",\"upload_new_only\":";
  append_json_boolean(out, status.upload_new_only);
  out += ",\"saved_upload_new_only\":";
  append_json_boolean(out, status.saved_upload_new_only);
  out += ",\"daemon_version\":";
  append_json_string(out, status.daemon_version);
  out += ",\"problems\":";
  append_event_list(out, status.problems);
  out += ",\"signed_out_reason\":";
  append_json_string_or_null(out, status.signed_out_reason);
  out += ",\"restoring_as\":";
  append_json_string_or_null(out, status.restoring_as);
  out += ",\"restore_retrying\":";
  append_json_boolean(out, status.restore_retrying);
}

// Takes a record that the caller has already opened, matching the writer, which adds its members
// to the caller's object. Several switches, such as `paused` and `autostart`, count as false when
// their key is missing; `remembered` is read without such a fallback.
[[nodiscard]] std::expected<DaemonStatus, std::string> read_daemon_status(
    const RecordReader& record) {
  DaemonStatus status;
  VANDU_TRY(status.logged_in_as, record.optional_string("logged_in_as"));
  VANDU_TRY(status.remembered, record.boolean("remembered"));
  VANDU_TRY(status.syncing_path, record.optional_string("syncing_path"));
  VANDU_TRY(status.mode, optional_sync_mode_field(record, "mode"));
  VANDU_TRY(status.note, record.optional_string("note"));
  VANDU_TRY(status.sync_status, optional_sync_status_field(record, "sync_status"));
  VANDU_TRY(status.plan_name, record.optional_string("plan_name"));
  VANDU_TRY(status.quota_bytes, optional_u64_field(record, "quota_bytes"));
  VANDU_TRY(status.used_bytes, optional_u64_field(record, "used_bytes"));
  VANDU_TRY(status.excluded, string_list_field(record, "excluded"));
  VANDU_TRY(status.paused, boolean_field_or(record, "paused", false));
  VANDU_TRY(status.autostart, boolean_field_or(record, "autostart", false));
  VANDU_TRY(status.last_check, optional_u64_field(record, "last_check"));
  VANDU_TRY(status.saved_path, record.optional_string("saved_path"));
  VANDU_TRY(status.saved_mode, optional_sync_mode_field(record, "saved_mode"));
  VANDU_TRY(status.saved_excluded, string_list_field(record, "saved_excluded"));
  VANDU_TRY(status.recent, event_list_field(record, "recent"));
  // A missing key and a null both mean no progress. Anything else must be a valid progress record:
  // an error inside it fails the whole status, with " in `progress`" added to its text.
  if (const Json* progress = record.find("progress"); progress != nullptr && !progress->is_null()) {
    auto read = read_progress_info(*progress);
    if (!read) {
      return std::unexpected(in_key(std::move(read.error()), "progress"));
    }
    status.progress = std::move(*read);
  }
  VANDU_TRY(status.upload_new_only, boolean_field_or(record, "upload_new_only", false));
  VANDU_TRY(status.saved_upload_new_only, boolean_field_or(record, "saved_upload_new_only", false));
  // Without the key, the version keeps the value a new DaemonStatus starts with.
  if (record.find("daemon_version") != nullptr) {
    VANDU_TRY(status.daemon_version, record.string("daemon_version"));
  }
  // Read by the same function as `recent`, so the key at the end of an error text is what tells
  // the two lists apart.
  VANDU_TRY(status.problems, event_list_field(record, "problems"));
  VANDU_TRY(status.signed_out_reason, record.optional_string("signed_out_reason"));
  VANDU_TRY(status.restoring_as, record.optional_string("restoring_as"));
  VANDU_TRY(status.restore_retrying, boolean_field_or(record, "restore_retrying", false));
  return status;
}

}  // namespace vandu
