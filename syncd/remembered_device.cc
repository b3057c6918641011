/*
 * Turns a sign-in record into sealed bytes on disk and back. Writing goes from record to JSON text
 * to sealed bytes to file, and reading runs the same steps backwards. Each step that makes a plain
 * copy of the secrets wipes it or hands it to an owner that must. remember_sign_in sits on top and
 * chooses between writing and forgetting, falling back to forgetting when the write fails.
 */
#include "syncd/remembered_device.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "core/crypto/secret.h"
#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/try.h"

namespace vandu {

namespace {

// The keys the reader accepts; they have to stay in step with those that remembered_device_text
// writes, or records already saved stop opening.
constexpr std::array<std::string_view, 4> kFields = {"server", "email", "token", "master_b64"};
constexpr std::string_view kFileName = "device.dat";

[[nodiscard]] std::expected<RememberedDevice, std::string> read_record(const Json& value) {
  VANDU_TRY(const RecordReader record,
            RecordReader::open(value, "struct RememberedDevice", kFields, true));
  RememberedDevice device;
  VANDU_TRY(device.server, record.string("server"));
  VANDU_TRY(device.email, record.string("email"));
  VANDU_TRY(device.token, record.string("token"));
  VANDU_TRY(device.master_b64, record.string("master_b64"));
  return device;
}

}  // namespace

RememberedDevice::RememberedDevice(std::string server, std::string email, std::string token,
                                   std::string master_b64)
    : server(std::move(server)),
      email(std::move(email)),
      token(std::move(token)),
      master_b64(std::move(master_b64)) {}

RememberedDevice::~RememberedDevice() {
  wipe(token);
  wipe(master_b64);
}

std::filesystem::path device_file_path(const platform::Environment& env) {
  return platform::data_folder_path(env) / kFileName;
}

// The result holds the token and the key in the clear, so the caller has to wipe it, as
// write_remembered_device does.
std::string remembered_device_text(const RememberedDevice& device) {
  OrderedJson object = OrderedJson::object();
  object["server"] = device.server;
  object["email"] = device.email;
  object["token"] = device.token;
  object["master_b64"] = device.master_b64;
  std::string text = to_compact_text(object);
  // The JSON object holds its own copies of the token and key, which wiping the record would not
  // reach.
  wipe_strings(object);
  return text;
}

[[nodiscard]] std::expected<RememberedDevice, std::string> read_remembered_device_text(
    std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  auto device = read_record(*parsed);
  // Runs before the outcome is looked at, so that a record refused for a missing key is wiped from
  // the parsed JSON too.
  wipe_strings(*parsed);
  return device;
}

[[nodiscard]] std::expected<void, std::string> write_remembered_device(
    const RememberedDevice& device, DeviceProtection& protection,
    const platform::Environment& env) {
  std::string plain = remembered_device_text(device);
  auto sealed = protection.protect(as_bytes(plain));
  // Wiped ahead of the error check, so that a failed sealing leaves no plain text behind either.
  wipe(plain);
  if (!sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  auto folder = platform::ensure_data_folder(env);
  if (!folder) {
    return std::unexpected(folder.error().text());
  }
  auto written = platform::write_private_file_in_place(*folder / kFileName, to_string(*sealed));
  if (!written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

[[nodiscard]] std::expected<std::optional<RememberedDevice>, std::string> read_remembered_device(
    DeviceProtection& protection, const platform::Environment& env) {
  const std::filesystem::path path = device_file_path(env);
  // Tested before the data folder is ensured, so that a start with nothing remembered returns none
  // without needing that folder.
  if (!platform::path_entry_exists(path)) {
    return std::optional<RememberedDevice>();
  }
  // What lies in a data folder that others can reach may be theirs, not this user's record.
  if (auto folder = platform::ensure_data_folder(env); !folder) {
    return std::unexpected(folder.error().text());
  }
  auto sealed = platform::read_file(path);
  if (!sealed) {
    return std::unexpected(sealed.error().text());
  }
  auto plain = protection.unprotect(as_bytes(*sealed));
  if (!plain) {
    return std::unexpected(std::move(plain.error()));
  }
  // A view into the buffer that `plain` owns, which avoids another copy of the secrets; `plain`
  // must therefore outlive the parsing.
  const std::string_view text(reinterpret_cast<const char*>(plain->view().data()), plain->size());
  auto device = read_remembered_device_text(text);
  if (!device) {
    return std::unexpected(std::move(device.error()));
  }
  return std::optional<RememberedDevice>(std::move(*device));
}

[[nodiscard]] std::expected<void, std::string> forget_remembered_device(
    const platform::Environment& env) {
  const std::filesystem::path path = device_file_path(env);
  auto removed = platform::remove_file_if_present(path);
  if (removed) {
    return {};
  }
  // A record left as it was would sign the user in again at the next start.
  auto emptied = platform::write_private_file_in_place(path, {});
  // Both error texts are kept here, because in this case the old record may still be readable at
  // the next start.
  if (!emptied) {
    return std::unexpected(fmt::format("{}: {}; emptying it failed too: {}", path.native(),
                                       removed.error().text(), emptied.error().text()));
  }
  // Still an error although the sign-in is gone, since the file itself could not be removed.
  return std::unexpected(fmt::format("{}: {}; emptied it instead, so that it signs nobody in",
                                     path.native(), removed.error().text()));
}

[[nodiscard]] std::expected<void, std::string> remember_sign_in(
    const std::optional<RememberedDevice>& device, DeviceProtection& protection,
    const platform::Environment& env) {
  if (!device) {
    return forget_remembered_device(env);
  }
  auto written = write_remembered_device(*device, protection, env);
  if (written) {
    return {};
  }
  // An older record left in place would bring back that earlier sign-in at the next start.
  if (auto forgotten = forget_remembered_device(env); !forgotten) {
    return std::unexpected(fmt::format("{}; the older one could not be forgotten: {}",
                                       written.error(), forgotten.error()));
  }
  // Forgetting the older record does not turn the failed write into a success: the caller still
  // learns that this sign-in was not kept.
  return written;
}

}  // namespace vandu
