// `vandu`: one command against the server per run. Parses the command line, runs the command
// (which signs in first), and reports a failure on standard error with status 1; a sync pass
// that printed errors, problems or warnings also ends with status 1; usage errors end with
// status 2 before anything is sent.
#include <exception>
#include <iostream>
#include <variant>

#include "cli/cli_error.h"
#include "cli/command_line.h"
#include "cli/commands.h"

#ifndef VANDU_DEFAULT_SERVER
#error "VANDU_DEFAULT_SERVER names the server that --server defaults to"
#endif

namespace {

int report_failure(const vandu::cli::CliError& error) {
  std::cout.flush();
  std::cerr << "Error: " << vandu::cli::error_report(error) << '\n';
  std::cerr.flush();
  return vandu::cli::kExitFailed;
}

int run(int argc, char** argv) {
  auto parsed = vandu::cli::parse_command_line(argc, argv, VANDU_DEFAULT_SERVER);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  auto done = vandu::cli::run_command(std::get<vandu::cli::Cli>(parsed));
  std::cout.flush();
  if (!done) {
    return report_failure(done.error());
  }
  return *done == vandu::cli::Completion::Clean ? vandu::cli::kExitOk : vandu::cli::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return report_failure(
        vandu::cli::CliError::message(std::string("internal error: ") + e.what()));
  } catch (...) {
    return report_failure(vandu::cli::CliError::message("internal error"));
  }
}
