// Signing in at the start of every command: the credentials come from VANDU_EMAIL and
// VANDU_PASSWORD when both are set, else from prompts (the password on the terminal itself,
// hidden); a two-step code is asked for on standard input when the account needs one. Nothing
// of it is kept after the run.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "core/session/session.h"

namespace vandu::cli {

// Shows "{label}: " on standard output, reads one line from standard input and returns it
// trimmed of white space at both ends. At the end of input it returns what was read, possibly
// nothing.
[[nodiscard]] std::expected<std::string, CliError> prompt_line(std::string_view label);

// Signs in to `server` and returns the session, or the error that ends the run.
[[nodiscard]] std::expected<SessionRef, CliError> cli_login(const std::string& server);

}  // namespace vandu::cli
