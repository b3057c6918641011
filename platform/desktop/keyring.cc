/*
 * Looks up, stores and removes secrets through libsecret's blocking calls. Each of the three
 * operations opens its own service connection, works on it and releases it before returning, so no
 * connection is kept between calls. Lookup and store go on only after check_default_collection has
 * passed; clear goes straight from the connection to the removal. Failures from libsecret become a
 * KeyringError through error_of, while the GError itself stays with the code that received it.
 */
#include "platform/desktop/keyring.h"

#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace vandu::platform {

namespace {

// Gives `what`, followed by a colon and the library's message when there is one. It only reads the
// GError, so the caller still has to clear it.
KeyringError error_of(GError* error, std::string_view what) {
  std::string message(what);
  if (error != nullptr && error->message != nullptr) {
    message += ": ";
    message += error->message;
  }
  return KeyringError{std::move(message)};
}

// GDBus would start a bus of its own (autolaunch) when it finds none; a service must not, so the
// bus is looked for where GDBus itself looks first.
bool session_bus_is_there() {
  const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') {
    return true;
  }
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    return false;
  }
  // With XDG_RUNTIME_DIR=/run/user/1000 the path tested is /run/user/1000/bus; a plain file of
  // that name does not count.
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The table owns copies of the names and values and frees them with its last reference, so it does
// not depend on `attributes` staying alive. The caller must unref it.
GHashTable* attribute_table(const KeyringAttributes& attributes) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
  }
  return table;
}

// A fresh connection to the service with an open session (never the cached one, so that a
// keyring started later is found).
[[nodiscard]] std::expected<SecretService*, KeyringError> open_service() {
  if (!session_bus_is_there()) {
    return std::unexpected(KeyringError{"no session bus"});
  }
  GError* error = nullptr;
  // The caller owns the returned service and must unref it.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    auto failure = error_of(error, "the Secret Service does not answer");
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
  }
  return service;
}

// The default collection, when there is one and it is unlocked.
[[nodiscard]] std::expected<void, KeyringError> check_default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // Null without an error means that no collection has the default alias; the message is then the
  // fixed text alone.
  if (collection == nullptr) {
    auto failure = error_of(error, "the keyring has no default collection");
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
  }
  // Read before the unref, since the collection may be gone after it.
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) {
    return std::unexpected(KeyringError{"the keyring is locked"});
  }
  return {};
}

// The unlocked items that match, with their secrets loaded.
[[nodiscard]] std::expected<GList*, KeyringError> search(SecretService* service,
                                                         const KeyringAttributes& attributes) {
  GHashTable* table = attribute_table(attributes);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service, nullptr, table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(table);
  // No match is a null list without an error, so success is judged by `error` and not by the list.
  // On success the caller frees the list and unrefs its items.
  if (error != nullptr) {
    auto failure = error_of(error, "the keyring search failed");
    g_clear_error(&error);
    g_list_free_full(items, g_object_unref);
    return std::unexpected(std::move(failure));
  }
  return items;
}

}  // namespace

[[nodiscard]] std::expected<std::optional<std::string>, KeyringError> keyring_lookup(
    const KeyringAttributes& attributes) {
  auto service = open_service();
  if (!service) {
    return std::unexpected(service.error());
  }
  // The branches below only set this result, so that the service is released in one place
  // whichever of them runs.
  std::expected<std::optional<std::string>, KeyringError> result;
  if (auto usable = check_default_collection(*service); !usable) {
    result = std::unexpected(usable.error());
  } else if (auto items = search(*service, attributes); !items) {
    result = std::unexpected(items.error());
  } else {
    std::optional<std::string> secret;
    // Stops at the first item that yields a secret. If none does, the result is a success that
    // holds no value, which callers can tell from an error.
    for (GList* at = *items; at != nullptr && !secret; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      // The search does not ask for unlocking, so a locked match can be in the list; it is passed
      // over.
      if (secret_item_get_locked(item)) {
        continue;
      }
      // Null when no secret is loaded for the item; a later match may still have one.
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) {
        continue;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied by length, because a secret may hold null bytes, and before the unref that can free
      // the buffer.
      secret = std::string(bytes, length);
      secret_value_unref(value);
    }
    g_list_free_full(*items, g_object_unref);
    result = std::move(secret);
  }
  g_object_unref(*service);
  return result;
}

[[nodiscard]] std::expected<void, KeyringError> keyring_store(std::string_view label,
                                                              const KeyringAttributes& attributes,
                                                              std::string_view secret) {
  auto service = open_service();
  if (!service) {
    return std::unexpected(service.error());
  }
  // Starts as success; only a failure below overwrites it.
  std::expected<void, KeyringError> result;
  if (auto usable = check_default_collection(*service); !usable) {
    result = std::unexpected(usable.error());
  } else {
    GHashTable* table = attribute_table(attributes);
    // The size is passed along, so the view needs no terminating null. The label goes without a
    // length and is therefore copied into a string first.
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label_text(label);
    GError* error = nullptr;
    if (!secret_service_store_sync(*service, nullptr, table, SECRET_COLLECTION_DEFAULT,
                                   label_text.c_str(), value, nullptr, &error)) {
      result = std::unexpected(error_of(error, "the keyring refused to store the secret"));
      g_clear_error(&error);
    }
    secret_value_unref(value);
    g_hash_table_unref(table);
  }
  g_object_unref(*service);
  return result;
}

[[nodiscard]] std::expected<void, KeyringError> keyring_clear(const KeyringAttributes& attributes) {
  auto service = open_service();
  if (!service) {
    return std::unexpected(service.error());
  }
  GHashTable* table = attribute_table(attributes);
  GError* error = nullptr;
  std::expected<void, KeyringError> result;
  // A false return without an error means that nothing was removed, which counts as success:
  // clearing attributes that are not stored is no failure.
  if (!secret_service_clear_sync(*service, nullptr, table, nullptr, &error) && error != nullptr) {
    result = std::unexpected(error_of(error, "the keyring refused to remove the secret"));
    g_clear_error(&error);
  }
  g_hash_table_unref(table);
  g_object_unref(*service);
  return result;
}

}  // namespace vandu::platform
