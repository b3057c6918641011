// The account figures that the window and the tray show (plan name, quota, storage used), read
// from the account record at sign-in, at a restored sign-in and then every minute.
#pragma once

#include <chrono>
#include <thread>

#include "core/json/json.h"
#include "syncd/daemon_state.h"

namespace vandu {

inline constexpr std::chrono::seconds kAccountRefreshInterval{60};

// The figures of an account record: the string `plan`.`name` (else "Free"), and the
// non-negative integers `quota` and `used` (else 0).
AccountInfo account_info_from(const Json& reply);

// One refresh for the signed-in session; a failure is logged and keeps the old figures. Figures
// fetched for a session that is no longer the current one (a sign-out or another sign-in came
// meanwhile) are not kept.
void refresh_account_info(DaemonState& state);

// Every kAccountRefreshInterval, a refresh, until `quit` is set.
void account_refresh_loop(DaemonState& state);

// Starts account_refresh_loop on a thread of its own, which the caller lets go (detach).
std::thread spawn_account_refresh(DaemonState& state);

}  // namespace vandu
