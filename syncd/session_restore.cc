#include "syncd/session_restore.h"

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "platform/thread.h"
#include "syncd/account_refresh.h"
#include "syncd/remembered_device.h"
#include "syncd/resume_saved_folder.h"
#include "syncd/shell_thumbnail.h"

namespace vandu {

namespace {

// The session of the record, or none when its master key is not 32 bytes of Base64.
SessionRef session_of(const RememberedDevice& device, const platform::Clock& clock) {
  auto master = decode_base64(device.master_b64);
  if (!master || master->size() != Key32::kSize) {
    // Base64 that decodes to the wrong length may still be key material, so it is wiped before
    // giving up.
    if (master) {
      wipe(*master);
    }
    return nullptr;
  }
  const Key32 key(*master);
  wipe(*master);
  ApiClient client = new_api_client_with_token(device.server, device.token);
  client.clock = &clock;
  // The address as sign-in keeps it, so that the saved folder of this account is recognised.
  auto session =
      std::make_shared<ApiSession>(std::move(client), normalise_email(device.email), key);
  session->set_thumbnailer(shell_thumbnail);
  return session;
}

void forget(DaemonState& state) {
  if (auto forgotten = forget_remembered_device(state.env); !forgotten) {
    state.log.line(fmt::format("could not forget remembered device: {}", forgotten.error()));
  }
}

// Ends the pending restore; false when a sign-out of the user had ended it already, so that the
// remembered sign-in is no longer wanted and nothing may be changed in its name.
bool take_pending(DaemonState& state) {
  return state.restoring.exchange(std::nullopt).has_value();
}

// Asks the server until it accepts or refuses the session, or the restore is no longer wanted.
void ask_until_settled(DaemonState& state, const RememberedDevice& device,
                       const SessionRef& session) {
  for (;;) {
    if (state.session.get() || state.quit.get() || !state.restoring.get()) {
      return;
    }
    auto account = fetch_account(*session);
    if (account) {
      if (!take_pending(state)) {
        return;
      }
      // Installed only while nobody signed in meanwhile, in one taking of the lock.
      const bool installed = state.session.with([&](SessionRef& current) {
        if (current) {
          return false;
        }
        current = session;
        return true;
      });
      if (!installed) {
        return;
      }
      state.log.line(fmt::format("restored remembered session for {}", device.email));
      state.server.set(device.server);
      state.remembered.set(true);
      refresh_account_info(state);
      resume_saved_folder(state);
      return;
    }
    const ApiError& error = account.error();
    if (error.is_server(401) || error.is_server(403)) {
      if (!take_pending(state)) {
        return;
      }
      state.log.line("remembered session is no longer valid; forgetting it");
      forget(state);
      state.signed_out_reason.set(error.code == "account_suspended" && !error.message.empty()
                                      ? error.message
                                      : std::string(kSessionEndedReason));
      return;
    }
    state.restoring.with([](std::optional<PendingRestore>& pending) {
      if (pending) {
        pending->retrying = true;
      }
    });
    state.log.line(
        fmt::format("could not check the remembered session yet ({}); trying again in 30 s",
                    fmt_api_error(error)));
    state.clock.sleep_for(kRestoreRetry);
  }
}

}  // namespace

void restore_session(DaemonState& state, DeviceProtection& protection) {
  auto read = read_remembered_device(protection, state.env);
  if (!read) {
    state.log.line(fmt::format("could not read remembered device: {}", read.error()));
    return;
  }
  if (!*read) {
    return;
  }
  const RememberedDevice device = std::move(**read);
  const SessionRef session = session_of(device, state.clock);
  if (!session) {
    state.log.line("remembered device file is corrupt; forgetting it");
    forget(state);
    return;
  }
  // The status names the account being signed in while the server is asked, so that the window
  // does not ask for a password meanwhile.
  state.restoring.set(PendingRestore{session->email()});
  ask_until_settled(state, device, session);
  state.restoring.set(std::nullopt);
}

std::thread spawn_restore_session(DaemonState& state, DeviceProtection& protection) {
  // Capturing this reference binds the handler to state.log itself, so it stays valid after this
  // function returns. `state` and `protection` must outlive the thread.
  ServiceLog& log = state.log;
  return platform::spawn_thread(
      "session-restore", [&state, &protection] { restore_session(state, protection); },
      [&log](std::string_view text) { log.report(text); });
}

}  // namespace vandu
