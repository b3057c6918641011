#include "testserver/control_routes.h"

#include <chrono>
#include <cstdint>

#include "core/crypto/kdf.h"
#include "core/crypto/unicode.h"
#include "platform/try.h"
#include "testserver/json_body.h"

namespace vandu::testserver {
namespace {

Reply ok() {
  return json_reply(Json::object());
}

std::uint64_t wall_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::expected<NewAccount, Reply> new_account_from_json(Json& body) {
  NewAccount request;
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
  request.kdf = kdf.value_or(std::string(kKdfArgon2id));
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
    mark_wiped(*account, wall_time_ms());
  }
  return ok();
}

Outcome post_seq404(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::optional<bool> on, optional_bool(body, "on"));
  if (!on) {
    return std::unexpected(bad_request("missing field `on`"));
  }
  context.switches.seq_not_found = *on;
  return ok();
}

Outcome post_fault(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(Fault fault, fault_from_json(body));
  context.faults.add(std::move(fault));
  return ok();
}

}  // namespace

std::expected<void, AccountError> create_account(ServerContext& context,
                                                 const NewAccount& request) {
  auto exists = [&context](const std::string& email) {
    std::lock_guard lock(context.mu);
    return context.accounts.find(email) != nullptr;
  };
  const std::string email = lower_case(trim_white_space(request.email));
  if (exists(email)) {
    return std::unexpected(AccountError{AccountError::Kind::Exists, "the account exists"});
  }
  auto account = register_account(request);
  if (!account) {
    return std::unexpected(AccountError{AccountError::Kind::Invalid, account.error()});
  }
  std::lock_guard lock(context.mu);
  if (!context.accounts.add(std::move(*account))) {
    return std::unexpected(AccountError{AccountError::Kind::Exists, "the account exists"});
  }
  return {};
}

void add_control_routes(Router& router, ServerContext& context) {
  router.add("POST", "/_test/accounts", Access::Public,
             [&context](const Call& call) { return post_account(context, call); });
  router.add("POST", "/_test/accounts/([^/]+)/(suspend|unsuspend|lock|unlock|wipe)", Access::Public,
             [&context](const Call& call) { return account_action(context, call); });
  router.add("POST", "/_test/seq404", Access::Public,
             [&context](const Call& call) { return post_seq404(context, call); });
  router.add("POST", "/_test/faults", Access::Public,
             [&context](const Call& call) { return post_fault(context, call); });
  router.add("POST", "/_test/faults/clear", Access::Public, [&context](const Call&) -> Outcome {
    context.faults.clear();
    return ok();
  });
  router.add("GET", "/_test/log", Access::Public,
             [&context](const Call&) -> Outcome { return json_reply(context.log.to_json()); });
  router.add("POST", "/_test/log/clear", Access::Public, [&context](const Call&) -> Outcome {
    context.log.clear();
    return ok();
  });
}

}  // namespace vandu::testserver
