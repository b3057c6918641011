/*
 * Seals and opens data with AES-GCM under one device key, which is kept in a keyring or in a key
 * file. protect() takes the first key it can get: the keyring's, a new one that the keyring
 * accepts, the file's, then a new file's. unprotect() tries the keyring's key and then the file's,
 * since either may have done the sealing, and it never makes a key. Both rest on keyring_key() and
 * file_key(), which tell three results apart: a key, an empty optional when none is kept, and an
 * error.
 */
#include "syncd/device_protection.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "platform/desktop/keyring.h"
#include "platform/folders.h"
#include "platform/key_file.h"

namespace vandu {

namespace {

// GCM opens a sealed text only with the same additional data, so changing these bytes makes
// everything sealed earlier unopenable.
constexpr std::string_view kDeviceAad = "vandu-device-v01";
constexpr std::string_view kKeyFileName = "device.key";

ByteView aad() {
  return as_bytes(kDeviceAad);
}

// A key from its Base64 text; the decoded copy is wiped.
std::optional<Key32> key_from_text(const std::string& text) {
  // Text that is not Base64 and text that decodes to another length both give none, which
  // keyring_key() reports as damage.
  auto decoded = decode_base64(text);
  if (!decoded) {
    return std::nullopt;
  }
  SecretBytes bytes(std::move(*decoded));
  if (bytes.size() != Key32::kSize) {
    return std::nullopt;
  }
  return Key32(bytes.view());
}

class SecretServiceKeyring : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> lookup() override {
    auto found = platform::keyring_lookup(attributes());
    if (!found) {
      return std::unexpected(found.error().message);
    }
    return std::move(*found);
  }

  std::expected<void, std::string> store(const std::string& key_text) override {
    auto stored = platform::keyring_store("Vandu device key", attributes(), key_text);
    if (!stored) {
      return std::unexpected(stored.error().message);
    }
    return {};
  }

  std::expected<void, std::string> clear() override {
    auto cleared = platform::keyring_clear(attributes());
    if (!cleared) {
      return std::unexpected(cleared.error().message);
    }
    return {};
  }

 private:
  // Lookup, store and clear must use the same attributes to meet the same item; a changed value
  // would leave a stored key unfound.
  static platform::KeyringAttributes attributes() {
    return {{"application", "vandu"}, {"kind", "device-key"}};
  }
};

}  // namespace

Keyring& secret_service_keyring() {
  // Built on the first call and kept until the program ends, so a DeviceProtection may hold its
  // address.
  static SecretServiceKeyring keyring;
  return keyring;
}

// Neither argument is owned or copied: both must outlive this object.
DeviceProtection::DeviceProtection(const platform::Environment& env, Keyring* keyring)
    : env_(env), keyring_(keyring) {}

[[nodiscard]] std::expected<std::optional<Key32>, std::string> DeviceProtection::keyring_key() {
  if (keyring_ == nullptr) {
    return std::unexpected(std::string("no keyring"));
  }
  auto text = keyring_->lookup();
  if (!text) {
    return std::unexpected(text.error());
  }
  // An empty answer is not an error: protect() takes it as the cue to store a new key here.
  if (!*text) {
    return std::optional<Key32>();
  }
  auto key = key_from_text(**text);
  wipe(**text);
  // Damage is an error and not an absent key, so protect() moves on to the key file instead of
  // overwriting the item.
  if (!key) {
    return std::unexpected(std::string("the device key in the keyring is damaged"));
  }
  return key;
}

[[nodiscard]] std::expected<std::optional<Key32>, std::string> DeviceProtection::file_key() {
  const auto path = platform::data_folder_path(env_) / kKeyFileName;
  auto bytes = platform::read_key_file(path, env_.user_id(), Key32::kSize + 1);
  if (!bytes) {
    // Only a missing file means "no key yet". Any other failure stays an error, so protect() stops
    // instead of trying to create a key.
    if (bytes.error().code == ENOENT) {
      return std::optional<Key32>();
    }
    return std::unexpected(bytes.error().text());
  }
  SecretBytes secret(as_bytes(*bytes));
  wipe(*bytes);
  if (secret.size() != Key32::kSize) {
    return std::unexpected(fmt::format("{} does not hold a device key", path.string()));
  }
  return std::optional<Key32>(Key32(secret.view()));
}

[[nodiscard]] std::expected<Key32, std::string> DeviceProtection::new_file_key() {
  auto folder = platform::ensure_data_folder(env_);
  if (!folder) {
    return std::unexpected(folder.error().text());
  }
  Key32 key;
  random_fill(key.mutable_view());
  // The file gets the raw key bytes, not the Base64 text that the keyring gets; file_key() accepts
  // exactly Key32::kSize of them.
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), Key32::kSize);
  if (auto created = platform::create_key_file(*folder / kKeyFileName, bytes); !created) {
    // Another process made one first: that one is the key.
    if (created.error().code == EEXIST) {
      // The key drawn above is dropped for the one on disk, so that both processes seal under the
      // same key. If that file yields none, the creation error is reported.
      auto existing = file_key();
      if (existing && *existing) {
        return **existing;
      }
    }
    return std::unexpected(created.error().text());
  }
  return key;
}

[[nodiscard]] std::expected<Bytes, std::string> DeviceProtection::protect(ByteView plain) {
  std::optional<Key32> key;
  if (auto from_keyring = keyring_key(); from_keyring && *from_keyring) {
    key = **from_keyring;
  } else if (from_keyring) {
    // The keyring answers and holds no key yet: a new one goes there.
    Key32 fresh;
    random_fill(fresh.mutable_view());
    std::string text = encode_base64(fresh.view());
    // The new key counts only once the keyring has taken it. After a failed store `key` stays
    // empty and the file is used below, so nothing is sealed under a key that was kept nowhere.
    auto stored = keyring_->store(text);
    wipe(text);
    if (stored) {
      key = fresh;
    }
  }
  if (!key) {
    auto existing = file_key();
    if (!existing) {
      return std::unexpected(existing.error());
    }
    if (*existing) {
      key = **existing;
    } else {
      auto created = new_file_key();
      if (!created) {
        return std::unexpected(created.error());
      }
      key = *created;
    }
  }
  return aes_gcm_seal(*key, plain, aad());
}

[[nodiscard]] std::expected<SecretBytes, std::string> DeviceProtection::unprotect(ByteView sealed) {
  std::string why = "no device key";
  auto from_keyring = keyring_key();
  if (from_keyring && *from_keyring) {
    if (auto opened = aes_gcm_open(**from_keyring, sealed, aad())) {
      return SecretBytes(std::move(*opened));
    } else {
      why = opened.error().text();
    }
  } else if (!from_keyring && keyring_ != nullptr) {
    why = from_keyring.error();
  }
  // Reached also when the keyring's key did not open the text: protect() may have sealed it under
  // the file's key while the keyring gave none.
  auto from_file = file_key();
  if (!from_file) {
    return std::unexpected(from_file.error());
  }
  // Without a key file, the reason kept from the keyring is the one reported; a file key that
  // fails to open the text replaces it.
  if (*from_file) {
    auto opened = aes_gcm_open(**from_file, sealed, aad());
    if (opened) {
      return SecretBytes(std::move(*opened));
    }
    why = opened.error().text();
  }
  return std::unexpected(fmt::format("the remembered sign-in cannot be opened: {}", why));
}

}  // namespace vandu
