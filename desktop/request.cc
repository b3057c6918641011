/*
 * Converts a request between one line of JSON and the `Request` variant. Reading parses the line,
 * looks up `cmd`, turns its name into an index and lets `read_kind` choose the kind's own reader
 * by that index. Writing goes the other way: the variant's index picks the name, and `FieldWriter`
 * adds the fields of the kind held. The name table, the variant's alternatives and the switch in
 * `read_kind` therefore have to share one order. In both directions the JSON tree may hold a
 * password, so it is wiped once the result has been taken from it.
 */
#include "desktop/request.h"

#include <array>

#include "core/crypto/secret.h"
#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "desktop/record_fields.h"
#include "platform/try.h"

namespace vandu {

namespace {

// The position of a name is the index of its kind in the variant and its case in `read_kind`:
// "mount" is at 2, `MountRequest` is alternative 2 and case 2 reads it.
constexpr std::array<std::string_view, 14> kRequestNames = {
    "login",        "logout",  "mount",         "check_folder",
    "list_folders", "unmount", "resolve_guard", "accept_deletions",
    "sync_now",     "pause",   "resume",        "set_autostart",
    "status",       "shutdown"};
// Stops the build when a kind is added to one of the two and not the other. It compares the counts
// alone, so the order has to be kept by hand.
static_assert(kRequestNames.size() == std::variant_size_v<Request>);

constexpr std::array<std::string_view, 5> kLoginFields = {"server", "email", "password", "code",
                                                          "remember"};
constexpr std::array<std::string_view, 5> kMountFields = {"local_path", "mode", "excluded",
                                                          "upload_new_only", "confirmed"};
constexpr std::array<std::string_view, 2> kCheckFolderFields = {"local_path", "mode"};
constexpr std::array<std::string_view, 1> kListFoldersFields = {"path"};
constexpr std::array<std::string_view, 1> kSetAutostartFields = {"enabled"};

constexpr std::string_view kRecordName = "internally tagged enum Request";

// Fields are read in declaration order and the first failure returns, so with several bad fields
// the error names the earliest one.
[[nodiscard]] std::expected<Request, std::string> read_login(const RecordReader& record) {
  LoginRequest login;
  VANDU_TRY(login.server, record.string("server"));
  VANDU_TRY(login.email, record.string("email"));
  VANDU_TRY(login.password, record.string("password"));
  VANDU_TRY(login.code, record.optional_string("code"));
  VANDU_TRY(login.remember, record.boolean("remember"));
  return login;
}

[[nodiscard]] std::expected<Request, std::string> read_mount(const RecordReader& record) {
  MountRequest mount;
  VANDU_TRY(mount.local_path, record.string("local_path"));
  // `read_sync_mode` takes a value and not a record, so the lookup comes first and a missing key
  // ends the read here. The struct's default of `SyncMode::Sync` does not stand in for an absent
  // mode.
  VANDU_TRY(const Json* mode, record.required("mode"));
  VANDU_TRY(mount.mode, read_sync_mode(*mode, "mode"));
  VANDU_TRY(mount.excluded, string_list_field(record, "excluded"));
  // A client that leaves these keys out is read as not having confirmed and as not asking for new
  // files only.
  VANDU_TRY(mount.upload_new_only, boolean_field_or(record, "upload_new_only", false));
  VANDU_TRY(mount.confirmed, boolean_field_or(record, "confirmed", false));
  return mount;
}

[[nodiscard]] std::expected<Request, std::string> read_check_folder(const RecordReader& record) {
  CheckFolderRequest check;
  VANDU_TRY(check.local_path, record.string("local_path"));
  VANDU_TRY(const Json* mode, record.required("mode"));
  VANDU_TRY(check.mode, read_sync_mode(*mode, "mode"));
  return check;
}

[[nodiscard]] std::expected<Request, std::string> read_list_folders(const RecordReader& record) {
  ListFoldersRequest list;
  VANDU_TRY(list.path, record.string("path"));
  return list;
}

[[nodiscard]] std::expected<Request, std::string> read_set_autostart(const RecordReader& record) {
  SetAutostartRequest set;
  VANDU_TRY(set.enabled, record.boolean("enabled"));
  return set;
}

// The fields of the kind at `index`; kinds without fields ignore every other key.
[[nodiscard]] std::expected<Request, std::string> read_kind(std::size_t index, const Json& value) {
  auto open = [&](std::span<const std::string_view> fields) {
    return RecordReader::open(value, kRecordName, fields, false);
  };
  // The numbers are positions in `kRequestNames`. Index 13 falls to the default, so a kind added
  // at the end needs a case of its own, or it would be read as a shutdown.
  switch (index) {
    case 0: {
      VANDU_TRY(const RecordReader record, open(kLoginFields));
      return read_login(record);
    }
    case 1:
      return LogoutRequest{};
    case 2: {
      VANDU_TRY(const RecordReader record, open(kMountFields));
      return read_mount(record);
    }
    case 3: {
      VANDU_TRY(const RecordReader record, open(kCheckFolderFields));
      return read_check_folder(record);
    }
    case 4: {
      VANDU_TRY(const RecordReader record, open(kListFoldersFields));
      return read_list_folders(record);
    }
    case 5:
      return UnmountRequest{};
    case 6:
      return ResolveGuardRequest{};
    case 7:
      return AcceptDeletionsRequest{};
    case 8:
      return SyncNowRequest{};
    case 9:
      return PauseRequest{};
    case 10:
      return ResumeRequest{};
    case 11: {
      VANDU_TRY(const RecordReader record, open(kSetAutostartFields));
      return read_set_autostart(record);
    }
    case 12:
      return StatusRequest{};
    default:
      return ShutdownRequest{};
  }
}

[[nodiscard]] std::expected<Request, std::string> read_request_value(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type_text(value, kRecordName));
  }
  // The tag is settled before other keys are looked at, because it decides which of them have a
  // meaning. For {"cmd":"pause"} the index is 9 and the result a `PauseRequest`.
  auto cmd = value.find("cmd");
  if (cmd == value.end()) {
    return std::unexpected(missing_field_text("cmd"));
  }
  VANDU_TRY(const std::size_t index, read_variant(*cmd, kRequestNames, "cmd"));
  return read_kind(index, value);
}

// The kind's fields after `cmd`, in declaration order.
struct FieldWriter {
  // Refers to the caller's object, so the writer must not outlive it.
  OrderedJson& object;

  void operator()(const LoginRequest& login) const {
    object["server"] = login.server;
    object["email"] = login.email;
    // Puts a copy of the password in the tree; this is why `request_text` wipes the tree
    // afterwards.
    object["password"] = login.password;
    object["code"] = optional_json(login.code);
    object["remember"] = login.remember;
  }
  void operator()(const MountRequest& mount) const {
    object["local_path"] = mount.local_path;
    object["mode"] = std::string(sync_mode_name(mount.mode));
    object["excluded"] = string_list_json(mount.excluded);
    object["upload_new_only"] = mount.upload_new_only;
    object["confirmed"] = mount.confirmed;
  }
  void operator()(const CheckFolderRequest& check) const {
    object["local_path"] = check.local_path;
    object["mode"] = std::string(sync_mode_name(check.mode));
  }
  void operator()(const ListFoldersRequest& list) const { object["path"] = list.path; }
  void operator()(const SetAutostartRequest& set) const { object["enabled"] = set.enabled; }
  // Takes the kinds without fields. A new kind with fields compiles without an overload of its own
  // but is then written with `cmd` alone.
  template <typename Kind>
  void operator()(const Kind&) const {}
};

}  // namespace

LoginRequest::LoginRequest(std::string server, std::string email, std::string password,
                           std::optional<std::string> code, bool remember)
    : server(std::move(server)),
      email(std::move(email)),
      password(std::move(password)),
      code(std::move(code)),
      remember(remember) {}

// Runs for each copy of the request, and each wipes its own strings. The address and the server
// are left as they are.
LoginRequest::~LoginRequest() {
  wipe(password);
  if (code) {
    wipe(*code);
  }
}

// The variant must hold a value: one left valueless by an exception has an index far outside the
// table.
std::string_view request_name(const Request& request) {
  return kRequestNames[request.index()];
}

std::string request_text(const Request& request) {
  OrderedJson object = OrderedJson::object();
  // Set before the visit so that `cmd` comes ahead of the kind's fields.
  object["cmd"] = std::string(request_name(request));
  std::visit(FieldWriter{object}, request);
  // The text has to be made before the wipe, which changes the strings it is made from.
  std::string text = to_compact_text(object);
  wipe_strings(object);
  return text;
}

[[nodiscard]] std::expected<Request, std::string> read_request(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  // Kept in a variable and not returned at once, so that the wipe runs after a refused request as
  // well as a good one. The request holds its own strings, which the wipe of the tree does not
  // touch.
  auto request = read_request_value(*parsed);
  // A password does not outlive its request in the value tree.
  wipe_strings(*parsed);
  return request;
}

}  // namespace vandu
