/*
 * Turns a login or logout request into changes of the shared `DaemonState`, the settings and the
 * remembered device. A login passes the address check and the exchange with the server before it
 * changes anything here; then the device record is written, the state filled, and the account
 * refresh and the resumed syncing work from that state. A logout goes the other way: it stops the
 * runner, takes the session out of the state, saves syncing as disabled and forgets the device,
 * and turns to the server last. Once past the sign-in itself, a step that fails is logged and the
 * answer stays `ok`.
 */
#include "syncd/sign_in_request.h"

#include <fmt/format.h>

#include "core/api/address.h"
#include "core/crypto/base64.h"
#include "core/session/sign_in.h"
#include "core/session/sign_out.h"
#include "platform/environment.h"
#include "syncd/account_refresh.h"
#include "syncd/remembered_device.h"
#include "syncd/resume_saved_folder.h"
#include "syncd/shell_thumbnail.h"

namespace vandu {

namespace {

std::string_view yes_no(bool value) {
  return value ? "true" : "false";
}

// What a sign-in leaves in device.dat: the record when the user asked to remember it and the
// session carries a token, else nothing at all.
std::optional<RememberedDevice> device_to_remember(const LoginRequest& request,
                                                   const ApiSession& session) {
  if (!request.remember || !session.client().token) {
    return std::nullopt;
  }
  // The encoded text is a second copy of the master key in memory, so this local string is wiped
  // as soon as the record has been built from it.
  std::string master = encode_base64(session.master_key().view());
  std::optional<RememberedDevice> device(std::in_place, request.server, request.email,
                                         *session.client().token, master);
  wipe(master);
  return device;
}

}  // namespace

// The order of the tests matters: `error.api` is read only once the kind is known to be Api, and
// its code only once the API error is known to come from the server. A wrong two-step code can
// arrive as a session error or as the server's `bad_totp`, and both give the same text.
std::string login_error_text(const SessionError& error) {
  if (error.kind == SessionError::Kind::BadTotp) {
    return "That code was not accepted. Check the time on your phone and try again.";
  }
  if (error.kind != SessionError::Kind::Api) {
    return fmt_session_error(error);
  }
  const ApiError& api = error.api;
  if (api.kind == ApiError::Kind::Transport) {
    return "Can't reach Vandu. Check your internet connection and try again.";
  }
  if (api.kind != ApiError::Kind::Server) {
    return fmt_session_error(error);
  }
  if (api.code == "bad_totp") {
    return "That code was not accepted. Check the time on your phone and try again.";
  }
  if (api.code == "bad_credentials") {
    return "Wrong email or password.";
  }
  if (api.code == "rate_limited") {
    return "Too many attempts. Wait a few minutes and try again.";
  }
  if (api.code == "not_verified" || api.code == "email_unverified") {
    return "Confirm your email address first (see the email we sent you).";
  }
  // The server's own message is shown only for a code not handled above. A code `x` without a
  // message ends as "Vandu could not sign you in (x)."
  if (!api.message.empty()) {
    return api.message;
  }
  return fmt::format("Vandu could not sign you in ({}).", api.code);
}

// Up to a successful `session_login` nothing in the state changes, so a refused address or a wrong
// password leaves an earlier sign-in as it was.
Response handle_login(Service& service, const LoginRequest& request) {
  DaemonState& state = service.state;
  if (auto allowed = check_server_address(request.server); !allowed) {
    state.log.line(fmt::format("login failed for {}: {}", request.email, allowed.error()));
    return ErrorResponse{allowed.error()};
  }
  const std::string device = device_name(platform::host_name());
  auto signed_in =
      session_login(request.server, request.email, request.password, device, request.code);
  if (!signed_in) {
    const SessionError& error = signed_in.error();
    // A missing two-step code is not logged as a failure: it has a response of its own, and a
    // further request can carry the code.
    if (error.kind == SessionError::Kind::TotpRequired) {
      return TotpRequiredResponse{};
    }
    state.log.line(fmt::format("login failed for {}: {}", request.email, fmt_session_error(error)));
    return ErrorResponse{login_error_text(error)};
  }
  SessionRef session = std::move(*signed_in);
  // Set before the session is shared through the state, so that whoever takes it from there finds
  // the thumbnail maker in place.
  session->set_thumbnailer(shell_thumbnail);
  // This runs without `remember` too: the empty record then stands for forgetting the device,
  // which is why a failure has two log texts.
  if (auto kept =
          remember_sign_in(device_to_remember(request, *session), service.protection, state.env);
      !kept) {
    state.log.line(request.remember
                       ? fmt::format("could not remember device: {}", kept.error())
                       : fmt::format("could not forget remembered device: {}", kept.error()));
  }
  // These fields come before the two calls below, which are handed nothing but `state` and must
  // find the new session in it.
  state.server.set(request.server);
  state.remembered.set(request.remember);
  state.session.set(session);
  state.signed_out_reason.set(std::nullopt);
  state.log.line(
      fmt::format("logged in as {} (remember={})", request.email, yes_no(request.remember)));
  refresh_account_info(state);
  // A runner still syncing under an earlier sign-in is restarted under this one.
  resume_after_sign_in(state);
  return OkResponse{};
}

Response handle_logout(Service& service) {
  DaemonState& state = service.state;
  // A restore still at work must not bring back what the user signs out of; one that has just
  // installed its session loses it below like any other.
  state.restoring.set(std::nullopt);
  stop_sync(state);
  // The exchange leaves null in the state, while this local reference keeps the session usable for
  // the server call at the end.
  const SessionRef session = state.session.exchange(nullptr);
  if (!wait_sync_stopped(state)) {
    state.log.line("sign-out: the sync pass is still finishing a chunk; it stops on its own");
  }
  // Only `enabled` is cleared; the folder, mode and exclusions stay saved. The save runs inside
  // `with` because `save_settings` needs the settings lock held throughout.
  state.settings.with([&](Settings& settings) {
    settings.enabled = false;
    if (auto saved = save_settings(settings, state.env); !saved) {
      state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
    }
  });
  state.remembered.set(false);
  state.account.set(std::nullopt);
  if (auto forgotten = forget_remembered_device(state.env); !forgotten) {
    state.log.line(fmt::format("could not forget remembered device: {}", forgotten.error()));
  }
  state.log.line("signed out, forgot device");
  // The token ends on the server too, so that a copy of it left anywhere stops working.
  if (session) {
    // By now everything local is forgotten, so an unreachable server costs only a log line. With
    // no session, as on a second logout, the call is skipped.
    if (auto ended = sign_out(*session); !ended) {
      state.log.line(fmt::format("sign-out: the server did not end the session: {}",
                                 fmt_api_error(ended.error())));
    }
  }
  return OkResponse{};
}

}  // namespace vandu
