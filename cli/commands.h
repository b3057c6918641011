// The seven commands of `vandu`. Each signs in afresh, does its one piece of work directly
// against the server (or runs one sync pass), prints its result lines on standard output and
// returns; a failure comes back as the error that the program reports.
#pragma once

#include <expected>

#include "cli/cli_error.h"
#include "cli/command_line.h"

namespace vandu::cli {

// Runs the parsed command against its server.
std::expected<void, CliError> run_command(const Cli& cli);

}  // namespace vandu::cli
