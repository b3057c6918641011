/*
 * Keeps the settings as a JSON file in the data folder. Loading first tries a strict reading, in
 * which one bad field fails the whole text; if that fails, the raw bytes are put aside and a
 * second reading rescues each field on its own. Saving goes through a temporary file, so that the
 * settings file is replaced as a whole. A new field has to be added to the writer, the strict
 * reader and the salvaging reader alike, or it is lost on one of these paths.
 */
#include "syncd/settings.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/sync_engine/folder_identity_record.h"
#include "desktop/record_fields.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/try.h"

namespace vandu {

namespace {

// The keys of the array form; `folder_identity`, which came later, is read from objects alone.
constexpr std::array<std::string_view, 8> kFields = {
    "version", "local_path", "mode", "account", "excluded", "enabled", "paused", "upload_new_only"};
constexpr std::string_view kIdentityKey = "folder_identity";

// A recorded identity, or null or absent for none.
[[nodiscard]] std::expected<std::optional<platform::FolderIdentity>, std::string> identity_field(
    const RecordReader& record) {
  // An absent key is no error, since settings_text leaves it out when no identity is known. A
  // value that is present but malformed fails the strict reading, and the error names the key.
  const Json* value = record.find(kIdentityKey);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  auto identity = read_folder_identity(*value);
  if (!identity) {
    return std::unexpected(fmt::format("{} in `{}`", identity.error(), kIdentityKey));
  }
  return *identity;
}

// Unlike identity_field, treats a malformed identity as none, so that it cannot cost the other
// settings.
std::optional<platform::FolderIdentity> salvage_identity(const Json& object) {
  auto it = object.find(kIdentityKey);
  if (it == object.end()) {
    return std::nullopt;
  }
  auto identity = read_folder_identity(*it);
  return identity ? std::optional(*identity) : std::nullopt;
}

std::optional<std::string> salvage_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Anything but a JSON true reads as false: with "enabled": 1 or "enabled": "true" the folder
// counts as not enabled.
bool salvage_flag(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A mode name, or an object whose single key is a mode name with a null value.
std::optional<SyncMode> salvage_mode(const Json& object) {
  auto it = object.find("mode");
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_string()) {
    return sync_mode_from_name(it->get_ref<const std::string&>());
  }
  // The size is tested before begin() is used, so an empty object falls through to none.
  if (it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
    return sync_mode_from_name(it->begin().key());
  }
  return std::nullopt;
}

std::vector<std::string> salvage_list(const Json& object) {
  std::vector<std::string> texts;
  auto it = object.find("excluded");
  if (it == object.end() || !it->is_array()) {
    return texts;
  }
  for (const Json& element : *it) {
    // One element that is not a string empties the whole list: ["a", 3] gives no entries, not just
    // "a".
    if (!element.is_string()) {
      return {};
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::filesystem::path beside(const std::filesystem::path& file, std::string_view extension) {
  std::filesystem::path other = file;
  other.replace_extension(extension);
  return other;
}

}  // namespace

std::filesystem::path settings_path(const platform::Environment& env) {
  return platform::data_folder_path(env) / "settings.json";
}

// The ordered object writes the keys in the order in which they are assigned here.
std::string settings_text(const Settings& settings) {
  OrderedJson object = OrderedJson::object();
  object["version"] = settings.version;
  object["local_path"] = optional_json(settings.local_path);
  object["mode"] = optional_json(settings.mode);
  object["account"] = optional_json(settings.account);
  object["excluded"] = string_list_json(settings.excluded);
  object["enabled"] = settings.enabled;
  object["paused"] = settings.paused;
  object["upload_new_only"] = settings.upload_new_only;
  // Written only when known, so that a file without one keeps the form it always had.
  if (settings.folder_identity) {
    object[kIdentityKey] = folder_identity_json(*settings.folder_identity);
  }
  // Bytes that are not valid UTF-8, which a Linux path may contain, are written as the replacement
  // character; the library's default handler would throw instead.
  return object.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

[[nodiscard]] std::expected<Settings, std::string> read_settings_strict(std::string_view text) {
  VANDU_TRY(const Json value, parse_json_strict(text));
  VANDU_TRY(const RecordReader record, RecordReader::open(value, "struct Settings", kFields, true));
  Settings settings;
  // Without the key, the version that a new Settings starts with stays. The other fields need no
  // such test here, as their readers are called whether or not the key exists.
  if (record.find("version") != nullptr) {
    VANDU_TRY(settings.version, record.u32("version"));
  }
  VANDU_TRY(settings.local_path, record.optional_string("local_path"));
  VANDU_TRY(settings.mode, optional_sync_mode_field(record, "mode"));
  VANDU_TRY(settings.account, record.optional_string("account"));
  VANDU_TRY(settings.excluded, string_list_field(record, "excluded"));
  VANDU_TRY(settings.enabled, boolean_field_or(record, "enabled", false));
  VANDU_TRY(settings.paused, boolean_field_or(record, "paused", false));
  VANDU_TRY(settings.upload_new_only, boolean_field_or(record, "upload_new_only", false));
  VANDU_TRY(settings.folder_identity, identity_field(record));
  return settings;
}

// Takes what can be used from a text that the strict reading refused. It reports no error: text
// that does not parse, or is not an object, gives the default settings, and an unusable field
// falls back without touching the others.
Settings salvage_settings(std::string_view text) {
  Settings settings;
  auto value = parse_json(text);
  if (!value || !value->is_object()) {
    return settings;
  }
  const Json& object = *value;
  if (auto it = object.find("version"); it != object.end()) {
    auto version = read_unsigned(*it, std::numeric_limits<std::uint32_t>::max(), "u32");
    // A version that is present but unreadable becomes 0, which load_settings then turns into 1
    // and saves. The limit passed above makes the cast lossless.
    settings.version = version ? static_cast<std::uint32_t>(*version) : 0;
  }
  settings.local_path = salvage_text(object, "local_path");
  settings.mode = salvage_mode(object);
  settings.account = salvage_text(object, "account");
  settings.excluded = salvage_list(object);
  settings.enabled = salvage_flag(object, "enabled");
  settings.paused = salvage_flag(object, "paused");
  settings.upload_new_only = salvage_flag(object, "upload_new_only");
  settings.folder_identity = salvage_identity(object);
  return settings;
}

Settings load_settings(const platform::Environment& env) {
  // A data folder that is not this user's alone may hold another's choice of folder to sync:
  // it is not read, and the first save tells why.
  if (!platform::ensure_data_folder(env)) {
    return Settings{};
  }
  const std::filesystem::path path = settings_path(env);
  // A file that is missing or cannot be read gives the defaults, and nothing is written in that
  // case.
  auto bytes = platform::read_file(path);
  if (!bytes) {
    return Settings{};
  }
  Settings settings;
  if (auto strict = read_settings_strict(*bytes)) {
    settings = std::move(*strict);
  } else {
    // Kept for whoever wants to see what was wrong; a failure to keep it changes nothing.
    (void)platform::write_private_file_atomically(beside(path, "json.bad"), *bytes);
    // Comes after the copy was put aside, because the save below may replace the file that the
    // bytes came from.
    settings = salvage_settings(*bytes);
  }
  // Reached from both readings, since a file may also state version 0 itself. Settings with any
  // other version are returned without being written back.
  if (settings.version == 0) {
    settings.version = 1;
    // Ignored: the file reads the same at the next start, and a lasting fault shows at the next
    // save.
    static_cast<void>(save_settings(settings, env));
  }
  return settings;
}

[[nodiscard]] std::expected<void, platform::OsError> save_settings(
    const Settings& settings, const platform::Environment& env) {
  // Makes sure of the folder before each save and passes its error on, so a refused folder is
  // reported here although load_settings stays silent about it.
  if (auto folder = platform::ensure_data_folder(env); !folder) {
    return std::unexpected(folder.error());
  }
  const std::filesystem::path path = settings_path(env);
  // The temporary file, settings.json.tmp, lies in the same folder as its target; a rename is
  // atomic only within one file system.
  return platform::write_private_file_atomically(path, beside(path, "json.tmp"),
                                                 settings_text(settings));
}

}  // namespace vandu
