/*
 * Issues transfer addresses with a random secret in the path and finds the binding behind a secret
 * when it comes back. The table is keyed by the secret's hash, so the secret itself exists only in
 * the address that issue returns. A binding ends when its time is up, seen by find or by the sweep
 * that starts each issue, or when expire_all empties the table.
 */
#include "testserver/transfer_addresses.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"

namespace vandu::testserver {
namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kLoggedHashDigits = 12;
// The table drops expired addresses once it has grown past this size, and then whenever it
// has doubled since the last sweep.
constexpr std::size_t kFirstSweep = 4096;

struct FormName {
  AddressForm form;
  std::string_view name;
};

constexpr std::array<FormName, 5> kFormNames = {{
    {AddressForm::RelativeSigned, "relative-signed"},
    {AddressForm::RelativeBearer, "relative-bearer"},
    {AddressForm::AbsoluteSigned, "absolute-signed"},
    {AddressForm::AbsoluteBearer, "absolute-bearer"},
    {AddressForm::ForeignAbsolute, "foreign-absolute"},
}};

std::string key_of(std::string_view secret) {
  return to_hex(sha256(as_bytes(secret)));
}

// ForeignAbsolute counts as Signed although its address asks for authorization, because url_for
// puts it under the signed prefix; the kind follows the path, not the auth flag.
AddressKind kind_of(AddressForm form) {
  return form == AddressForm::RelativeBearer || form == AddressForm::AbsoluteBearer
             ? AddressKind::Bearer
             : AddressKind::Signed;
}

IssuedAddress url_for(AddressForm form, int port, std::string_view secret) {
  const std::string own = fmt::format("http://127.0.0.1:{}", port);
  switch (form) {
    case AddressForm::RelativeSigned:
      return {fmt::format("{}{}", kSignedPrefix, secret), false};
    case AddressForm::RelativeBearer:
      return {fmt::format("{}{}", kBearerPrefix, secret), true};
    case AddressForm::AbsoluteSigned:
      return {fmt::format("{}{}{}", own, kSignedPrefix, secret), false};
    case AddressForm::AbsoluteBearer:
      return {fmt::format("{}{}{}", own, kBearerPrefix, secret), true};
    case AddressForm::ForeignAbsolute:
      break;
  }
  return {fmt::format("http://localhost:{}{}{}", port, kSignedPrefix, secret), true};
}

}  // namespace

std::optional<AddressForm> address_form_named(std::string_view name) {
  for (const FormName& entry : kFormNames) {
    if (entry.name == name) {
      return entry.form;
    }
  }
  return std::nullopt;
}

// Replaces all that follows the prefix with the first 12 hex digits of its hash. These are also
// the first digits of the table's key, so log lines for one address can be matched without showing
// its secret.
std::string loggable_path(std::string_view path) {
  for (std::string_view prefix : {kSignedPrefix, kBearerPrefix}) {
    if (path.starts_with(prefix)) {
      return fmt::format("{}{}", prefix,
                         key_of(path.substr(prefix.size())).substr(0, kLoggedHashDigits));
    }
  }
  return std::string(path);
}

IssuedAddress TransferAddresses::issue(AddressBinding binding, AddressForm form, int port,
                                       platform::MonoTime now, std::chrono::seconds lifetime) {
  sweep(now);
  const std::string secret = to_hex(random_bytes(kSecretBytes));
  binding.kind = kind_of(form);
  binding.expires = now + lifetime;
  bindings_[key_of(secret)] = std::move(binding);
  return url_for(form, port, secret);
}

// The pointer leads into the table and must not be kept across a later issue, find or expire_all,
// which may erase the binding. A secret used under the wrong kind of path gives null but keeps its
// binding.
const AddressBinding* TransferAddresses::find(std::string_view secret, AddressKind kind,
                                              platform::MonoTime now) {
  auto it = bindings_.find(key_of(secret));
  if (it == bindings_.end()) {
    return nullptr;
  }
  // The end is exclusive: an address issued at second 0 for 600 seconds works just before 600 and
  // is gone at 600.
  if (now >= it->second.expires) {
    bindings_.erase(it);
    return nullptr;
  }
  return it->second.kind == kind ? &it->second : nullptr;
}

void TransferAddresses::expire_all() {
  bindings_.clear();
}

void TransferAddresses::sweep(platform::MonoTime now) {
  if (bindings_.size() < std::max(sweep_at_, kFirstSweep)) {
    return;
  }
  std::erase_if(bindings_, [now](const auto& entry) { return now >= entry.second.expires; });
  // Doubling keeps full passes rare as the table grows. With 5000 live bindings left, the next
  // sweep waits for 10000; with 100 left this gives 200, and the floor of 4096 applies.
  sweep_at_ = 2 * bindings_.size();
}

}  // namespace vandu::testserver
