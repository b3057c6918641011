#include "desktop/daemon_status.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "desktop/record_fields.h"
#include "platform/try.h"

namespace vandu {

namespace {

constexpr std::array<std::string_view, 9> kProgressFields = {"verb",
                                                             "done",
                                                             "total",
                                                             "current",
                                                             "current_bytes_done",
                                                             "current_bytes_total",
                                                             "active",
                                                             "partial_permille",
                                                             "since"};
constexpr std::array<std::string_view, 4> kEventFields = {"at", "kind", "path", "detail"};

// Where an error inside a nested record was found: " in `recent`" after the record's own text.
std::string in_key(std::string error, std::string_view key) {
  return fmt::format("{} in `{}`", error, key);
}

std::expected<std::vector<ActivityEvent>, std::string> event_list_field(const RecordReader& record,
                                                                        std::string_view key) {
  std::vector<ActivityEvent> events;
  const Json* value = record.find(key);
  if (value == nullptr) {
    return events;
  }
  if (!value->is_array()) {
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

OrderedJson event_list_json(const std::vector<ActivityEvent>& events) {
  OrderedJson list = OrderedJson::array();
  for (const auto& event : events) {
    list.push_back(activity_event_json(event));
  }
  return list;
}

}  // namespace

OrderedJson progress_info_json(const ProgressInfo& progress) {
  OrderedJson object = OrderedJson::object();
  object["verb"] = progress.verb;
  object["done"] = progress.done;
  object["total"] = progress.total;
  object["current"] = optional_json(progress.current);
  object["current_bytes_done"] = optional_json(progress.current_bytes_done);
  object["current_bytes_total"] = optional_json(progress.current_bytes_total);
  object["active"] = progress.active;
  object["partial_permille"] = progress.partial_permille;
  object["since"] = progress.since;
  return object;
}

OrderedJson activity_event_json(const ActivityEvent& event) {
  OrderedJson object = OrderedJson::object();
  object["at"] = event.at;
  object["kind"] = std::string(activity_kind_name(event.kind));
  object["path"] = event.path;
  object["detail"] = optional_json(event.detail);
  return object;
}

std::expected<ProgressInfo, std::string> read_progress_info(const Json& value) {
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
  if (record.find("since") != nullptr) {
    VANDU_TRY(progress.since, record.u64("since"));
  }
  return progress;
}

std::expected<ActivityEvent, std::string> read_activity_event(const Json& value) {
  VANDU_TRY(const RecordReader record,
            RecordReader::open(value, "struct ActivityEvent", kEventFields, false));
  ActivityEvent event;
  VANDU_TRY(event.at, record.u64("at"));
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

void put_daemon_status(OrderedJson& object, const DaemonStatus& status) {
  object["logged_in_as"] = optional_json(status.logged_in_as);
  object["remembered"] = status.remembered;
  object["syncing_path"] = optional_json(status.syncing_path);
  object["mode"] = optional_json(status.mode);
  object["note"] = optional_json(status.note);
  object["sync_status"] = optional_json(status.sync_status);
  object["plan_name"] = optional_json(status.plan_name);
  object["quota_bytes"] = optional_json(status.quota_bytes);
  object["used_bytes"] = optional_json(status.used_bytes);
  object["excluded"] = string_list_json(status.excluded);
  object["paused"] = status.paused;
  object["autostart"] = status.autostart;
  object["last_check"] = optional_json(status.last_check);
  object["saved_path"] = optional_json(status.saved_path);
  object["saved_mode"] = optional_json(status.saved_mode);
  object["saved_excluded"] = string_list_json(status.saved_excluded);
  object["recent"] = event_list_json(status.recent);
  object["progress"] =
      status.progress ? progress_info_json(*status.progress) : OrderedJson(nullptr);
  object["upload_new_only"] = status.upload_new_only;
  object["saved_upload_new_only"] = status.saved_upload_new_only;
  object["daemon_version"] = status.daemon_version;
  object["problems"] = event_list_json(status.problems);
  object["signed_out_reason"] = optional_json(status.signed_out_reason);
}

std::expected<DaemonStatus, std::string> read_daemon_status(const RecordReader& record) {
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
  if (const Json* progress = record.find("progress"); progress != nullptr && !progress->is_null()) {
    auto read = read_progress_info(*progress);
    if (!read) {
      return std::unexpected(in_key(std::move(read.error()), "progress"));
    }
    status.progress = std::move(*read);
  }
  VANDU_TRY(status.upload_new_only, boolean_field_or(record, "upload_new_only", false));
  VANDU_TRY(status.saved_upload_new_only, boolean_field_or(record, "saved_upload_new_only", false));
  if (record.find("daemon_version") != nullptr) {
    VANDU_TRY(status.daemon_version, record.string("daemon_version"));
  }
  VANDU_TRY(status.problems, event_list_field(record, "problems"));
  VANDU_TRY(status.signed_out_reason, record.optional_string("signed_out_reason"));
  return status;
}

}  // namespace vandu
