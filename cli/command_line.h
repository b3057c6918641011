// The command line of `vandu`: its definition (names, help texts, value names, defaults), the
// parsed result, and the parse itself. Anything that is not a command to run (help asked for,
// a usage error, no arguments at all) is printed here and comes back as the exit status.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/progress/sync_mode.h"

namespace vandu::cli {

enum class CliMode { Sync, Download, Backup };

// The pass mode that a `--mode` value selects.
SyncMode pass_mode(CliMode mode);

struct Login {};
struct Sync {
  std::string local_path;
  CliMode mode = CliMode::Sync;
  // Excluded web folders, trimmed of leading and trailing '/'.
  std::vector<std::string> exclude;
  // The answers to a mass-deletion warning, for this pass only.
  bool accept_deletions = false;
  bool restore_missing = false;
};
struct Mkdir {
  std::string name;
  std::optional<std::string> parent;
};
struct Upload {
  std::string local_file;
  std::optional<std::string> parent;
};
struct Download {
  std::string node_id;
  std::string local_file;
};
struct Rename {
  std::string node_id;
  std::string new_name;
};
struct Rm {
  std::string node_id;
};

using CliCommand = std::variant<Login, Sync, Mkdir, Upload, Download, Rename, Rm>;

struct Cli {
  std::string server;
  CliCommand command;
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Parses argv against the definition, with `default_server` as the default of --server. Help
// goes to standard output (status 0); usage errors, and the full help for a run without
// arguments, go to standard error (status 2).
std::variant<Cli, int> parse_command_line(int argc, const char* const* argv,
                                          const std::string& default_server);

}  // namespace vandu::cli
