// The error value that carries a failed command to the top of the program: the failure's own
// text and the texts of the errors beneath it, nearest first. Each library error contributes
// its display text and the one cause that it names; nothing else of it is kept.
#pragma once

#include <string>
#include <vector>

#include "core/api/api_error.h"
#include "core/session/session_error.h"
#include "core/sync_engine/sync_error.h"
#include "platform/os_error.h"

namespace vandu::cli {

struct CliError {
  std::string text;
  std::vector<std::string> causes;

  // A message of the client's own, with nothing beneath it.
  static CliError message(std::string text);
  // A context message placed in front of a sign-in error, which stays in the chain.
  static CliError context(std::string text, const SessionError& source);

  static CliError from(const ApiError& error);
  static CliError from(const SessionError& error);
  static CliError from(const SyncError& error);
  static CliError from(const platform::OsError& error);
};

// The report printed after "Error: ": the head's text, then, when it has causes, an empty line,
// "Caused by:" and the causes, one indented by four blanks, several numbered from 0 in a field
// of five. Continuation lines of a text line up under it. No line end at the end.
std::string error_report(const CliError& error);

}  // namespace vandu::cli
