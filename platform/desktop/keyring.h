// The desktop's keyring: the Secret Service on the session bus, through libsecret. It counts as
// answering only when a session bus is there, the service replies and its default collection is
// unlocked; no unlock prompt is ever raised, so a service without a desktop never waits for a
// user who is not there.
//
// Secrets are texts here; the caller wipes the copies it is given.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vandu::platform {

using KeyringAttributes = std::map<std::string, std::string, std::less<>>;

// Why the keyring did not answer or refused, in the library's words.
struct KeyringError {
  std::string message;
};

// The secret of the first unlocked item whose attributes include all of `attributes`; none when
// the keyring answers and holds no such item.
[[nodiscard]] std::expected<std::optional<std::string>, KeyringError> keyring_lookup(
    const KeyringAttributes& attributes);

// Stores `secret` in the default collection under `attributes`, replacing an item that has
// exactly these attributes.
[[nodiscard]] std::expected<void, KeyringError> keyring_store(std::string_view label,
                                                              const KeyringAttributes& attributes,
                                                              std::string_view secret);

// Removes every unlocked item whose attributes include all of `attributes`.
[[nodiscard]] std::expected<void, KeyringError> keyring_clear(const KeyringAttributes& attributes);

}  // namespace vandu::platform
