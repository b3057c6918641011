/*
 * Handlers that let a test steer the running server: they read a JSON body where one is needed,
 * check it in full, and only then change the shared ServerContext, so a refused call leaves it as
 * it was. Accounts and transfer addresses are touched under context.mu, while the switches,
 * faults, log and transfer gauge are used without it. Creating an account and acting on one do
 * their slow work, stretching the password or waiting for the disk, outside that mutex. The routes
 * bind the context by reference, so it must outlive the router.
 */
#include "testserver/control_routes.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/crypto/kdf.h"
#include "core/crypto/unicode.h"
#include "platform/try.h"
#include "testserver/json_body.h"

namespace vandu::testserver {
namespace {

// 86400 seconds. The refusal in post_address_lifetime spells the number out, so the two must
// change together.
constexpr std::uint64_t kLongestAddressLifetimeSeconds = 24 * 60 * 60;

Reply ok() {
  return json_reply(Json::object());
}

// Milliseconds since the Unix epoch by the system clock, which can be set back, so a later reading
// is not sure to be larger.
std::uint64_t wall_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Takes the body by mutable reference because it wipes the secrets in it. Only types and the width
// of `iters` are checked here; whether the values make a valid account is left to
// register_account.
[[nodiscard]] std::expected<NewAccount, Reply> new_account_from_json(Json& body) {
  NewAccount request;
  // The two secrets are kept as unopened results until both fields are wiped. Returning on the
  // first error straight away would leave the password readable in the parsed body when, say,
  // `totp_code` has the wrong type.
  auto password = required_string(body, "password");
  auto code = optional_string(body, "totp_code");
  wipe_string_field(body, "password");
  wipe_string_field(body, "totp_code");
  if (!password) {
    return std::unexpected(std::move(password).error());
  }
  if (!code) {
    return std::unexpected(std::move(code).error());
  }
  request.password = std::move(*password);
  request.totp_code = std::move(*code);
  VANDU_TRY(request.email, required_string(body, "email"));
  VANDU_TRY(std::optional<std::string> kdf, optional_string(body, "kdf"));
  VANDU_TRY(std::optional<std::uint64_t> iters, optional_unsigned(body, "iters"));
  VANDU_TRY(request.quota, optional_unsigned(body, "quota"));
  // A missing `kdf` means Argon2id, while a missing `iters` is passed on as 0.
  request.kdf = kdf.value_or(std::string(kKdfArgon2id));
  // Must come before the narrowing below: 4294967296 would otherwise turn into 0 and pass for a
  // count that was not given.
  if (iters.value_or(0) > UINT32_MAX) {
    return std::unexpected(bad_request("`iters` must fit in 32 bits"));
  }
  request.iters = static_cast<std::uint32_t>(iters.value_or(0));
  return request;
}

Outcome post_account(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(NewAccount request, new_account_from_json(body));
  auto created = create_account(context, request);
  if (!created) {
    // Only a taken address is a 409; every other refusal is the caller's input and becomes a 400
    // with the reason from registration.
    if (created.error().kind == AccountError::Kind::Exists) {
      return std::unexpected(error_reply(409, "account_exists", created.error().message));
    }
    return std::unexpected(bad_request(created.error().message));
  }
  return ok();
}

// POST /_test/accounts/{email}/{action}
Outcome account_action(ServerContext& context, const Call& call) {
  const std::string email = lower_case(trim_white_space(call.params.at(0)));
  const std::string& action = call.params.at(1);
  std::vector<StoredFiles> wiped;
  {
    // Held from the lookup to the last use of the pointer, which refers to an entry of the book
    // that the mutex guards.
    std::lock_guard lock(context.mu);
    Account* account = context.accounts.find(email);
    if (account == nullptr) {
      return std::unexpected(not_found("no such account"));
    }
    if (action == "suspend") {
      account->suspended = true;
    } else if (action == "unsuspend") {
      account->suspended = false;
    } else if (action == "lock") {
      account->locked = true;
    } else if (action == "unlock") {
      account->locked = false;
    } else {
      // The route's pattern admits five actions and four are handled above, so this is "wipe". An
      // action added to the pattern without a branch of its own would land here and empty the
      // account.
      wiped = mark_wiped(*account, wall_time_ms());
    }
    // Called for every action while the mutex is still held, since a hold that changed the state
    // ends with its records going to the journal.
    context.accounts.written(*account);
  }
  // Runs after the mutex is released, as the flush waits for the disk. It is needed for the other
  // actions too: their `wiped` is empty, so no file is deleted, but the change is still made
  // durable before the reply. A failure answers 500 and keeps the files.
  if (auto removed = context.remove_once_durable(wiped); !removed) {
    return std::unexpected(error_reply(500, "internal_error", removed.error()));
  }
  return ok();
}

// The `on` of a switch body.
[[nodiscard]] std::expected<bool, Reply> switch_on(const Json& body) {
  // Read as optional and then required here, so a missing or null `on` gets its own message
  // instead of counting as false.
  VANDU_TRY(std::optional<bool> on, optional_bool(body, "on"));
  if (!on) {
    return std::unexpected(bad_request("missing field `on`"));
  }
  return *on;
}

Outcome post_seq404(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  // The switch is assigned only when `on` was read, so a malformed body leaves the old setting in
  // force.
  VANDU_TRY(context.switches.seq_not_found, switch_on(body));
  return ok();
}

Outcome post_address_form(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::string name, required_string(body, "form"));
  std::optional<AddressForm> form = address_form_named(name);
  if (!form) {
    return std::unexpected(
        bad_request("`form` must be \"relative-signed\", \"relative-bearer\", \"absolute-signed\", "
                    "\"absolute-bearer\" or \"foreign-absolute\""));
  }
  context.switches.address_form = *form;
  return ok();
}

Outcome post_address_lifetime(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::uint64_t seconds, required_unsigned(body, "seconds"));
  // Checked in 64 bits before the cast to 32. Zero is allowed, as the documented range starts
  // there.
  if (seconds > kLongestAddressLifetimeSeconds) {
    return std::unexpected(bad_request("`seconds` must be at most 86400"));
  }
  context.switches.address_lifetime_seconds = static_cast<std::uint32_t>(seconds);
  return ok();
}

// The body is not read, so whatever is sent is accepted. The lock is needed because the address
// table belongs to the state under context.mu, unlike the switches.
Outcome post_expire_addresses(ServerContext& context, const Call&) {
  std::lock_guard lock(context.mu);
  context.addresses.expire_all();
  return ok();
}

Outcome post_batching_off(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(bool on, switch_on(body));
  VANDU_TRY(std::optional<std::int64_t> status, optional_integer(body, "status"));
  if (status && *status != 400 && *status != 404 && *status != 405) {
    return std::unexpected(bad_request("`status` must be 400, 404 or 405"));
  }
  // Stored before the switch is turned on, so that a request that sees batching off does not meet
  // the status of an earlier call. Leaving `status` out sets 404 again, even if the previous call
  // chose 405.
  context.switches.batching_off_status = static_cast<int>(status.value_or(404));
  context.switches.batching_off = on;
  return ok();
}

Outcome post_feed_page_size(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::uint64_t nodes, required_unsigned(body, "nodes"));
  // A page of no nodes could not move the feed's cursor forward, so a client following `more`
  // would never finish.
  if (nodes == 0) {
    return std::unexpected(bad_request("`nodes` must be at least 1"));
  }
  context.switches.feed_page_size = static_cast<std::size_t>(nodes);
  return ok();
}

Outcome post_feed_without_purged(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(context.switches.feed_without_purged, switch_on(body));
  return ok();
}

Outcome post_fault(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(Fault fault, fault_from_json(body));
  context.faults.add(std::move(fault));
  return ok();
}

}  // namespace

[[nodiscard]] std::expected<void, AccountError> create_account(ServerContext& context,
                                                               const NewAccount& request) {
  // The lock lives only as long as this lambda's call, so the mutex is free again while the
  // password is stretched.
  auto exists = [&context](const std::string& email) {
    std::lock_guard lock(context.mu);
    return context.accounts.find(email) != nullptr;
  };
  const std::string email = lower_case(trim_white_space(request.email));
  // An early answer that spares a taken address the cost of stretching. It settles nothing for a
  // free one, since another request can add the same address before the lock is taken again.
  if (exists(email)) {
    return std::unexpected(AccountError{AccountError::Kind::Exists, "the account exists"});
  }
  auto account = register_account(request);
  if (!account) {
    return std::unexpected(AccountError{AccountError::Kind::Invalid, account.error()});
  }
  std::lock_guard lock(context.mu);
  // The deciding check: of two simultaneous requests for one new address, both can pass the first
  // look, but the second to arrive here is refused and reports the same error as above.
  if (!context.accounts.add(std::move(*account))) {
    return std::unexpected(AccountError{AccountError::Kind::Exists, "the account exists"});
  }
  return {};
}

void add_control_routes(Router& router, ServerContext& context) {
  router.add("POST", "/_test/accounts", Access::Public,
             [&context](const Call& call) { return post_account(context, call); });
  // The first group takes one path segment and the second the action; account_action reads them as
  // params 0 and 1, so their order matters.
  router.add("POST", "/_test/accounts/([^/]+)/(suspend|unsuspend|lock|unlock|wipe)", Access::Public,
             [&context](const Call& call) { return account_action(context, call); });
  router.add("POST", "/_test/seq404", Access::Public,
             [&context](const Call& call) { return post_seq404(context, call); });
  // The inner lambda copies `handler`, because that parameter is gone once `add` returns while the
  // route stays. `context` can be held by reference since it names the caller's object.
  auto add = [&](const std::string& pattern, Outcome (*handler)(ServerContext&, const Call&)) {
    router.add("POST", pattern, Access::Public,
               [&context, handler](const Call& call) { return handler(context, call); });
  };
  add("/_test/address-form", post_address_form);
  add("/_test/address-lifetime", post_address_lifetime);
  add("/_test/addresses/expire", post_expire_addresses);
  add("/_test/batching-off", post_batching_off);
  add("/_test/feed-page-size", post_feed_page_size);
  add("/_test/feed-without-purged", post_feed_without_purged);
  router.add("POST", "/_test/faults", Access::Public,
             [&context](const Call& call) { return post_fault(context, call); });
  router.add("POST", "/_test/faults/clear", Access::Public, [&context](const Call&) -> Outcome {
    context.faults.clear();
    return ok();
  });
  router.add("GET", "/_test/transfers/peak", Access::Public, [&context](const Call&) -> Outcome {
    return json_reply(Json{{"peak", context.transfers.peak()}});
  });
  router.add("POST", "/_test/transfers/peak/clear", Access::Public,
             [&context](const Call&) -> Outcome {
               context.transfers.reset_peak();
               return json_reply(Json::object());
             });
  router.add("GET", "/_test/log", Access::Public,
             [&context](const Call&) -> Outcome { return json_reply(context.log.to_json()); });
  router.add("POST", "/_test/log/clear", Access::Public, [&context](const Call&) -> Outcome {
    context.log.clear();
    return ok();
  });
}

}  // namespace vandu::testserver
