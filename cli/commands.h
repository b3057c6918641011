// The seven commands of `vandu`. Each signs in afresh, does its one piece of work directly
// against the server (or runs one sync pass), prints its result lines on standard output, signs
// out and returns; a failure comes back as the error that the program reports.
#pragma once

#include <expected>

#include "cli/cli_error.h"
#include "cli/command_line.h"

namespace vandu::cli {

// How a command that ran to its end went. `WithIssues`: a sync pass whose summary held errors,
// problems or warnings, all of them printed; the program ends with status 1 for it, as for a
// failed command, so that scripts and scheduled runs can tell.
enum class Completion { Clean, WithIssues };

// Runs the parsed command against its server, then signs out (best effort, whatever the
// command's outcome).
[[nodiscard]] std::expected<Completion, CliError> run_command(const Cli& cli);

}  // namespace vandu::cli
