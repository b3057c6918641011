/*
 * Turns an Authorization header into the caller's e-mail address and token key, and later that
 * address back into the account. The two steps lock differently: authenticate takes the state
 * mutex itself, while caller_account expects it to be held already and returns a reference that is
 * to be used under it.
 */
#include "testserver/bearer.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/internal_error.h"

namespace vandu::testserver {
namespace {

// The token of a "Bearer <token>" header (scheme in any letter case); empty when malformed.
std::string_view bearer_token(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  // The length test also keeps std::equal within the header. "Bearer " alone has 7 characters and
  // is refused, while "BEARER abc" yields "abc".
  if (header.size() <= kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), header.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return {};
  }
  std::string_view token = header.substr(kScheme.size());
  // A second space after the scheme counts as malformed too, as in "Bearer  abc".
  if (token.find_first_of(" \t") != std::string_view::npos) {
    return {};
  }
  return token;
}

Reply unauthorized() {
  return error_reply(401, "unauthorized", "sign in first");
}

}  // namespace

[[nodiscard]] std::expected<Caller, Reply> authenticate(ServerContext& context,
                                                        const httplib::Request& request) {
  if (!request.has_header("Authorization")) {
    return std::unexpected(unauthorized());
  }
  const std::string header = request.get_header_value("Authorization");
  // The token is a view into the header string, which therefore has to stay alive until the key is
  // made.
  std::string_view token = bearer_token(header);
  if (token.empty()) {
    return std::unexpected(unauthorized());
  }
  std::string key = TokenTable::key_of(token);

  std::lock_guard lock(context.mu);
  const TokenOwner* owner = context.tokens.find(key);
  if (owner == nullptr) {
    return std::unexpected(unauthorized());
  }
  const Account* account = context.accounts.find(owner->email);
  if (account == nullptr) {
    return std::unexpected(unauthorized());
  }
  if (account->suspended) {
    return std::unexpected(
        error_reply(403, "account_suspended", "this account has been suspended"));
  }
  // The address is copied while the lock is still held, because the owner entry belongs to the
  // shared token table.
  return Caller{owner->email, std::move(key)};
}

Account& caller_account(ServerContext& context, const Call& call) {
  Account* account = context.accounts.find(call.email);
  if (account == nullptr) {
    throw platform::InternalError("the account of a live token cannot fail here");
  }
  return *account;
}

}  // namespace vandu::testserver
