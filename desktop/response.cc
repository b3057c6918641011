/*
 * Writes a reply by appending JSON text straight to a string, and reads one by two routes. A line
 * is first offered to `read_status_quickly`; if that gives nothing, the same line is parsed again
 * from the start by the strict parser. Error texts thus come from the strict route alone. As with
 * requests, the index of the name found under `result` selects the kind.
 */
#include "desktop/response.h"

#include <array>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "desktop/json_text.h"
#include "desktop/record_fields.h"
#include "desktop/status_fast_reader.h"
#include "platform/try.h"

namespace vandu {

namespace {

// Must follow the order of the alternatives in `Response`, since `response_name` looks up by
// variant index and `read_kind` switches on the position here.
constexpr std::array<std::string_view, 6> kResponseNames = {
    "ok", "totp_required", "error", "status", "folders", "folder_check"};
static_assert(kResponseNames.size() == std::variant_size_v<Response>);

constexpr std::string_view kRecordName = "internally tagged enum Response";

// The kind's fields after `result`, each after a comma, in declaration order.
struct FieldWriter {
  std::string& out;

  void operator()(const ErrorResponse& error) const {
    out += ",\"message\":";
    append_json_string(out, error.message);
  }
  void operator()(const DaemonStatus& status) const { append_daemon_status(out, status); }
  void operator()(const FoldersResponse& folders) const {
    out += ",\"names\":";
    append_list(folders.names);
  }
  void operator()(const FolderCheckResponse& check) const {
    out += ",\"problem\":";
    append_json_string_or_null(out, check.problem);
    out += ",\"warnings\":";
    append_list(check.warnings);
  }
  // Takes the kinds that consist of their name alone, so an `OkResponse` is written as
  // {"result":"ok"}.
  template <typename Kind>
  void operator()(const Kind&) const {}

  void append_list(const std::vector<std::string>& texts) const {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i != 0) {
        out += ',';
      }
      append_json_string(out, texts[i]);
    }
    out += ']';
  }
};

// `value` must already be known to be an object: the result of `open` is dereferenced without a
// test.
[[nodiscard]] std::expected<Response, std::string> read_kind(std::size_t index, const Json& value) {
  // The object form only; the field list matters for the array form alone.
  const RecordReader record = *RecordReader::open(value, kRecordName, {}, false);
  switch (index) {
    case 0:
      return OkResponse{};
    case 1:
      return TotpRequiredResponse{};
    case 2: {
      ErrorResponse error;
      VANDU_TRY(error.message, record.string("message"));
      return error;
    }
    case 3:
      return read_daemon_status(record);
    case 4: {
      // `string_list_field` would take a missing key for an empty list, so the key is tested first
      // to make it required. `warnings` below has no such test and may be absent.
      if (record.find("names") == nullptr) {
        return std::unexpected(missing_field_text("names"));
      }
      FoldersResponse folders;
      VANDU_TRY(folders.names, string_list_field(record, "names"));
      return folders;
    }
    default: {
      FolderCheckResponse check;
      VANDU_TRY(check.problem, record.optional_string("problem"));
      VANDU_TRY(check.warnings, string_list_field(record, "warnings"));
      return check;
    }
  }
}

}  // namespace

std::string_view response_name(const Response& response) {
  return kResponseNames[response.index()];
}

std::string response_text(const Response& response) {
  std::string out = "{\"result\":\"";
  // The name is added without escaping, which holds as long as the table has no quotes,
  // backslashes or control characters.
  out += response_name(response);
  out += '"';
  std::visit(FieldWriter{out}, response);
  out += '}';
  return out;
}

[[nodiscard]] std::expected<Response, std::string> read_response(std::string_view text) {
  // No value means undecided, not wrong: the line may be another kind of reply or a faulty one,
  // and the code below finds out which.
  if (auto status = read_status_quickly(text)) {
    return std::move(*status);
  }
  VANDU_TRY(const Json value, parse_json_strict(text));
  if (!value.is_object()) {
    return std::unexpected(invalid_type_text(value, kRecordName));
  }
  auto result = value.find("result");
  if (result == value.end()) {
    return std::unexpected(missing_field_text("result"));
  }
  VANDU_TRY(const std::size_t index, read_variant(*result, kResponseNames, "result"));
  return read_kind(index, value);
}

}  // namespace vandu
