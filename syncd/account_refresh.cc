/*
 * Keeps the account figures in the shared state current from a background thread. A refresh takes
 * the current session, requests the account record with it, and turns the reply into figures, with
 * defaults for whatever is missing or malformed. The session can change during the request, so it
 * is compared with the current one both before and after the store.
 */
#include "syncd/account_refresh.h"

#include <fmt/format.h>

#include "core/session/remote_nodes.h"
#include "platform/thread.h"

namespace vandu {

namespace {

// `reply` must be an object, which account_info_from checks first. A missing key, a string or -5
// all give 0.
std::uint64_t unsigned_or_zero(const Json& reply, const char* key) {
  auto found = reply.find(key);
  return found != reply.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

}  // namespace

AccountInfo account_info_from(const Json& reply) {
  AccountInfo info{"Free", 0, 0};
  if (!reply.is_object()) {
    return info;
  }
  if (auto plan = reply.find("plan"); plan != reply.end() && plan->is_object()) {
    if (auto name = plan->find("name"); name != plan->end() && name->is_string()) {
      info.plan_name = name->get<std::string>();
    }
  }
  info.quota = unsigned_or_zero(reply, "quota");
  info.used = unsigned_or_zero(reply, "used");
  return info;
}

void refresh_account_info(DaemonState& state) {
  const SessionRef session = state.session.get();
  if (!session) {
    return;
  }
  auto reply = fetch_account(*session);
  if (!reply) {
    state.log.line(fmt::format("could not refresh account info: {}", fmt_api_error(reply.error())));
    return;
  }
  const AccountInfo info = account_info_from(*reply);
  if (state.session.get() != session) {
    return;
  }
  state.account.set(info);
  // A sign-out that came between the look at `session` and the store has cleared the figures
  // before they were stored: they go again.
  if (state.session.get() != session) {
    state.account.with([&](std::optional<AccountInfo>& kept) {
      // Figures that differ from `info` were stored by someone else since, and stay.
      if (kept == info) {
        kept.reset();
      }
    });
  }
}

void account_refresh_loop(DaemonState& state) {
  for (;;) {
    // The sleep comes first, so the first refresh is one interval after the start and `quit` is
    // noticed only when a sleep ends.
    state.clock.sleep_for(kAccountRefreshInterval);
    if (state.quit.get()) {
      return;
    }
    refresh_account_info(state);
  }
}

std::thread spawn_account_refresh(DaemonState& state) {
  // The thread holds references to `state` and its log, so both must outlive it.
  ServiceLog& log = state.log;
  return platform::spawn_thread(
      "account-refresh", [&state] { account_refresh_loop(state); },
      [&log](std::string_view text) { log.report(text); });
}

}  // namespace vandu
