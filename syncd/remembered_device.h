// The remembered sign-in: what the service needs to sign in again without the password (the
// server address, the e-mail address, the session token and the master key), sealed by the
// device protection in device.dat in the data folder. Written by a `login` that asks to
// remember, read at start-up, and removed by every sign-out and by a `login` that does not ask
// to remember (so that the next start never restores a sign-in the user chose not to keep).
// Nothing of it is ever stored in the clear, and the plain buffers are wiped.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "syncd/device_protection.h"

namespace vandu {

struct RememberedDevice {
  std::string server;      // as the `login` request gave it
  std::string email;       // as the `login` request gave it
  std::string token;       // the session's bearer token
  std::string master_b64;  // the 32-byte master key in padded standard Base64 (44 characters)

  RememberedDevice() = default;
  RememberedDevice(std::string server, std::string email, std::string token,
                   std::string master_b64);
  RememberedDevice(const RememberedDevice&) = default;
  RememberedDevice(RememberedDevice&&) = default;
  RememberedDevice& operator=(const RememberedDevice&) = default;
  RememberedDevice& operator=(RememberedDevice&&) = default;
  ~RememberedDevice();  // wipes the token and the key
  bool operator==(const RememberedDevice&) const = default;
};

// device.dat in the data folder, without touching the file system.
std::filesystem::path device_file_path(const platform::Environment& env);

// Seals the record and writes device.dat in place, in the data folder made (or found) private
// first: a data folder that is not this user's alone is the error. Callers log a failure as
// "could not remember device: {}".
[[nodiscard]] std::expected<void, std::string> write_remembered_device(
    const RememberedDevice& device, DeviceProtection& protection, const platform::Environment& env);

// None when there is no device.dat; an error text when it cannot be read or opened (another
// user's, damaged, in a data folder that is not this user's alone) or does not hold the record.
// The master key is not decoded here.
[[nodiscard]] std::expected<std::optional<RememberedDevice>, std::string> read_remembered_device(
    DeviceProtection& protection, const platform::Environment& env);

// Removes device.dat, so that the next start restores no sign-in; a missing file is forgotten
// already. When the name cannot be removed, the file is emptied in place instead (an empty file
// never opens as a sign-in). The error tells what failed, and whether the emptying failed too;
// callers log it as "could not forget remembered device: {}".
[[nodiscard]] std::expected<void, std::string> forget_remembered_device(
    const platform::Environment& env);

// What a successful sign-in leaves behind: the record when the user asked to remember it, else
// no remembered sign-in at all (an older one, perhaps of another account, is removed). When the
// record cannot be written, no older one is left either.
[[nodiscard]] std::expected<void, std::string> remember_sign_in(
    const std::optional<RememberedDevice>& device, DeviceProtection& protection,
    const platform::Environment& env);

// The compact JSON of the record and its strict reading (an object, or the four values as an
// array; every key required and a string).
std::string remembered_device_text(const RememberedDevice& device);
[[nodiscard]] std::expected<RememberedDevice, std::string> read_remembered_device_text(
    std::string_view text);

}  // namespace vandu
