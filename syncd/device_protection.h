// Data protection for the remembered sign-in: AES-256-GCM with the AAD "vandu-device-v01" under
// a 32-byte device key that never leaves this user. The key lives in the desktop's keyring when
// one answers (one item with the attributes application=vandu, kind=device-key); otherwise in
// device.key in the data folder (32 random bytes, created 0600 and read only while it is a
// regular file of this user's that nobody else can open). Without a keyring, the remembered
// sign-in is therefore protected by the file permissions alone.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/crypto/secret.h"
#include "platform/environment.h"

namespace vandu {

// Where the device key is kept when a keyring answers. The key travels as its Base64 text.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // The stored key text; none when the keyring answers and holds none; an error text when no
  // keyring answers.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> lookup() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> store(const std::string& key_text) = 0;
  // Removes the stored key; a keyring that holds none has nothing to remove.
  [[nodiscard]] virtual std::expected<void, std::string> clear() = 0;
};

// The desktop's Secret Service (through libsecret).
Keyring& secret_service_keyring();

class DeviceProtection {
 public:
  // `keyring` may be null: the key file alone is used.
  DeviceProtection(const platform::Environment& env, Keyring* keyring);

  // Seals `plain` under the device key, creating the key where it is kept when there is none.
  [[nodiscard]] std::expected<Bytes, std::string> protect(ByteView plain);

  // Opens what protect() sealed: with the keyring's key, else with the key file's.
  [[nodiscard]] std::expected<SecretBytes, std::string> unprotect(ByteView sealed);

 private:
  [[nodiscard]] std::expected<std::optional<Key32>, std::string> keyring_key();
  [[nodiscard]] std::expected<std::optional<Key32>, std::string> file_key();
  [[nodiscard]] std::expected<Key32, std::string> new_file_key();

  const platform::Environment& env_;
  Keyring* keyring_;
};

}  // namespace vandu
