// The `login` and `logout` requests: signing in with the window's address, e-mail, password and
// optional two-step code, remembering the sign-in when asked, and signing out here and on the
// server. The texts for the window come from login_error_text.
#pragma once

#include <string>

#include "core/session/session_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "syncd/service.h"

namespace vandu {

// The window's text for a failed sign-in.
std::string login_error_text(const SessionError& error);

// Signs in, replacing any earlier sign-in: `ok`, `totp_required` or `error`. An address that is
// neither https nor loopback http is refused before anything is sent or stored, since the
// proof of the password and the session's token would travel in clear text.
Response handle_login(Service& service, const LoginRequest& request);

// Signs out: syncing stops, the session and the remembered sign-in are forgotten, and then the
// server is asked to end the session's token (best effort, with no lock held). Always `ok`.
Response handle_logout(Service& service);

}  // namespace vandu
