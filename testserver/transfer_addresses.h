// Transfer addresses: unguessable, short-lived addresses through which the bytes of one chunk
// or of the thumbnail of one node travel, in one direction each, outside the API proper.
//
// An address is of one of two kinds:
//   signed  /t/<secret>               the secret is the credential; a token is not needed and
//                                     is ignored when sent
//   bearer  /api/v1/transfer/<secret> the token of the node's account is needed as well
// The address form switch chooses the kind of new addresses and whether their url is relative
// or absolute, on the server's own origin or on another one (by host name, "localhost", where
// a well-behaved client sends no token even though `auth` says true). An expired, unknown or
// misused secret is refused as 403 "expired" by the transfer routes.
//
// The table keeps only the SHA-256 of each secret, as the token table does, and the request
// log shows a transfer path with its secret replaced by the start of that hash. Not
// thread-safe: the server guards the table with its state mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "testserver/switches.h"

namespace vandu::testserver {

inline constexpr std::string_view kSignedPrefix = "/t/";
inline constexpr std::string_view kBearerPrefix = "/api/v1/transfer/";

enum class TransferDirection { Upload, Download };
enum class AddressKind { Signed, Bearer };

struct AddressBinding {
  std::string email;
  std::string node_id;
  std::optional<std::uint64_t> chunk;  // none: the thumbnail
  TransferDirection direction = TransferDirection::Upload;
  AddressKind kind = AddressKind::Signed;
  platform::MonoTime expires;
};

struct IssuedAddress {
  std::string url;
  bool auth = false;
};

// The form a switch names: "relative-signed", "relative-bearer", "absolute-signed",
// "absolute-bearer" or "foreign-absolute".
std::optional<AddressForm> address_form_named(std::string_view name);

// The path as the request log keeps it: a transfer path with the secret replaced by the first
// 12 hex digits of its SHA-256; any other path as it is.
std::string loggable_path(std::string_view path);

class TransferAddresses {
 public:
  // A fresh address of `form` on 127.0.0.1:`port` for the binding, valid from `now` for
  // `lifetime`; the binding's kind and expiry are set here.
  IssuedAddress issue(AddressBinding binding, AddressForm form, int port, platform::MonoTime now,
                      std::chrono::seconds lifetime);

  // The binding of a live address of that kind; null for an unknown or expired secret, or a
  // secret of the other kind.
  const AddressBinding* find(std::string_view secret, AddressKind kind, platform::MonoTime now);

  // Every address issued so far stops working.
  void expire_all();

 private:
  void sweep(platform::MonoTime now);

  std::map<std::string, AddressBinding, std::less<>> bindings_;  // by the hash of the secret
  std::size_t sweep_at_ = 0;
};

}  // namespace vandu::testserver
