// Console sign-in: credentials, device name and the two-step code.
#include "cli/console_sign_in.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "core/api/address.h"
#include "core/crypto/secret.h"
#include "core/crypto/unicode.h"
#include "core/session/sign_in.h"
#include "platform/environment.h"
#include "platform/terminal.h"

namespace vandu::cli {

namespace {

// A text that holds a secret (a password), wiped when it goes away.
struct WipedText {
  // Every constructor and assignment below ends with the secret in this one string, and a copy is
  // ruled out, so each secret has one owner that wipes it.
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  // The object moved from still runs its own destructor, so whatever the move leaves in its string
  // goes through wipe too.
  WipedText(WipedText&& other) noexcept : text(std::move(other.text)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  WipedText& operator=(WipedText&& other) noexcept {
    // The old secret is wiped first: the assignment would otherwise replace it or release its
    // memory with the bytes still there.
    wipe(text);
    text = std::move(other.text);
    return *this;
  }
  ~WipedText() { wipe(text); }
};

// A two-step code in the form that sign-in takes, wiped when it goes away.
struct WipedCode {
  // An optional, because session_login takes the code in that form.
  std::optional<std::string> value;
  ~WipedCode() {
    if (value) {
      wipe(*value);
    }
  }
};

// Text counts as valid when the conversion leaves it exactly as it was.
bool is_valid_utf8(std::string_view text) {
  return to_valid_utf8(text) == text;
}

struct Credentials {
  std::string email;
  WipedText password;
};

// Both variables, when both are set and both are valid UTF-8 (even when empty).
std::optional<Credentials> credentials_from_environment() {
  const platform::Environment& env = platform::process_environment();
  std::optional<std::string> email = env.get("VANDU_EMAIL");
  std::optional<std::string> password = env.get("VANDU_PASSWORD");
  // All or nothing: with only VANDU_EMAIL set, the address is dropped too and cli_login prompts
  // for both. A value that is not valid UTF-8 counts as unset, without a message.
  if (!email || !password || !is_valid_utf8(*email) || !is_valid_utf8(*password)) {
    if (password) {
      // Still a plain string here, which no destructor wipes.
      wipe(*password);
    }
    return std::nullopt;
  }
  Credentials credentials;
  credentials.email = std::move(*email);
  credentials.password = WipedText(std::move(*password));
  return credentials;
}

[[nodiscard]] std::expected<Credentials, CliError> credentials_from_prompts() {
  auto email = prompt_line("Email");
  if (!email) {
    return std::unexpected(email.error());
  }
  // Unlike the email, the password is not trimmed: spaces at its ends may belong to it.
  auto password = platform::read_hidden_line("Password: ");
  if (!password) {
    return std::unexpected(CliError::from(password.error()));
  }
  Credentials credentials;
  credentials.email = std::move(*email);
  // Handed to its wiping owner before the check, so that the failing return wipes it as well.
  credentials.password = WipedText(std::move(*password));
  if (!is_valid_utf8(credentials.password.text)) {
    return std::unexpected(CliError::message("the password typed is not valid UTF-8"));
  }
  return credentials;
}

// The computer's host name when it can be read and is valid UTF-8.
std::optional<std::string> readable_host_name() {
  // An unreadable or invalid host name is no reason to fail: device_name is given none and sign-in
  // goes on.
  std::optional<std::string> host = platform::host_name();
  if (host && !is_valid_utf8(*host)) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

[[nodiscard]] std::expected<std::string, CliError> prompt_line(std::string_view label) {
  // Flushed at once, so that a failed write shows in the check below before the program waits for
  // an answer.
  std::cout << label << ": " << std::flush;
  if (!std::cout) {
    return std::unexpected(CliError::message("could not write the prompt to standard output"));
  }
  std::string line;
  std::getline(std::cin, line);
  // Only a broken stream is an error. End of input sets other flags and leaves an empty or partial
  // line, which goes on as the answer.
  if (std::cin.bad()) {
    return std::unexpected(CliError::message("could not read from standard input"));
  }
  if (!is_valid_utf8(line)) {
    wipe(line);
    return std::unexpected(CliError::message("standard input did not contain valid UTF-8"));
  }
  std::string trimmed = trim_white_space(line);
  // The trimmed text is a separate string, and the line may hold a two-step code, so the raw line
  // is wiped here; the caller answers for the result.
  wipe(line);
  return trimmed;
}

[[nodiscard]] std::expected<SessionRef, CliError> cli_login(const std::string& server) {
  // An address that every request would refuse is refused before anything is asked for.
  if (auto allowed = check_server_address(server); !allowed) {
    return std::unexpected(CliError::message(fmt::format(
        "login failed: {}",
        fmt_session_error(SessionError::from_api(ApiError::transport(allowed.error()))))));
  }

  std::optional<Credentials> credentials = credentials_from_environment();
  if (!credentials) {
    auto typed = credentials_from_prompts();
    if (!typed) {
      return std::unexpected(typed.error());
    }
    credentials = std::move(*typed);
  }
  // Worked out once, so that both attempts below give the same device name.
  const std::string device = device_name(readable_host_name());

  auto session =
      session_login(server, credentials->email, credentials->password.text, device, std::nullopt);
  if (session) {
    return *session;
  }
  // Only a request for the two-step code leads to a second attempt; any other failure ends the
  // run.
  if (session.error().kind != SessionError::Kind::TotpRequired) {
    return std::unexpected(
        CliError::message(fmt::format("login failed: {}", fmt_session_error(session.error()))));
  }

  auto typed_code = prompt_line("Authentication code (6 digits, or a backup code)");
  if (!typed_code) {
    return std::unexpected(typed_code.error());
  }
  // Owned by the wiping type from here on, so both returns below wipe it. The code is asked for
  // once: a refused one ends the run.
  WipedCode code{std::move(*typed_code)};
  auto with_code =
      session_login(server, credentials->email, credentials->password.text, device, code.value);
  if (!with_code) {
    return std::unexpected(CliError::context("login with 2FA code failed", with_code.error()));
  }
  return *with_code;
}

}  // namespace vandu::cli
