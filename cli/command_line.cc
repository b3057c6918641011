// The command-line definition on CLI11, and what this program adds around the parser: the help
// on standard error for a run without arguments, the `help [SUBCOMMAND]` subcommand, one exit
// status for every usage error, the UTF-8 check of every argument, the check of every excluded
// folder's path and a suggestion for a mistyped subcommand.
#include "cli/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "cli/exclusion.h"
#include "core/crypto/unicode.h"

namespace vandu::cli {

namespace {

constexpr std::string_view kUsageHint = "Run with --help for more information.";

const std::vector<std::string> kModeNames = {"sync", "download", "backup"};

// Every subcommand of the definition, in the order of the help, the parser's `help` last.
constexpr std::array<std::string_view, 8> kSubcommandNames = {
    "login", "sync", "mkdir", "upload", "download", "rename", "rm", "help"};

int usage_error(std::string_view message) {
  std::cerr << message << '\n' << kUsageHint << '\n';
  return kExitUsage;
}

// The edit distance between two short names.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool is_subcommand_name(std::string_view word) {
  return std::find(kSubcommandNames.begin(), kSubcommandNames.end(), word) !=
         kSubcommandNames.end();
}

std::string unknown_subcommand_message(std::string_view word) {
  std::string message = fmt::format("The subcommand '{}' is not recognised", word);
  std::optional<std::string_view> closest;
  std::size_t best = 3;  // a suggestion must be within two edits
  for (std::string_view name : kSubcommandNames) {
    const std::size_t distance = edit_distance(word, name);
    if (distance < best && distance < name.size()) {
      best = distance;
      closest = name;
    }
  }
  if (closest) {
    message += fmt::format("; did you mean '{}'?", *closest);
  }
  return message;
}

// The word in the subcommand's place: the first word that is neither an option nor the value of
// --server. None when the line has no such word.
std::optional<std::string_view> subcommand_word(const std::vector<std::string_view>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") {
      return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
    }
    if (word == "--server") {
      ++i;
      continue;
    }
    if (!word.starts_with("-")) {
      return word;
    }
  }
  return std::nullopt;
}

struct Definition {
  CLI::App app;
  Cli cli;
  std::string mode = "sync";
  std::string mkdir_parent;
  std::string upload_parent;
  std::string help_topic;
  Sync sync_command;
  Mkdir mkdir_fields;
  Upload upload_fields;
  Download download_fields;
  Rename rename_fields;
  Rm rm_fields;

  CLI::App* sync = nullptr;
  CLI::App* mkdir = nullptr;
  CLI::App* upload = nullptr;
  CLI::App* download = nullptr;
  CLI::App* rename = nullptr;
  CLI::App* rm = nullptr;
  CLI::App* help = nullptr;
  CLI::Option* mkdir_parent_option = nullptr;
  CLI::Option* upload_parent_option = nullptr;

  Definition(std::string program, const std::string& default_server)
      : app("Vandu desktop sync client (prototype CLI)", std::move(program)) {
    cli.server = default_server;
    // Subcommands created after this hand options they do not know (--server) to the top
    // level, so --server may come before or after the subcommand's name.
    app.fallthrough();
    app.require_subcommand(1);
    app.add_option("--server", cli.server,
                   "Base URL of the Vandu server. Defaults to the address this build was made "
                   "with (VANDU_DEFAULT_SERVER); give another for local testing")
        ->type_name("SERVER")
        ->capture_default_str();

    app.add_subcommand(
        "login",
        "Log in and list the files in My Files (proves login + decryption work end to end)");

    sync = app.add_subcommand(
        "sync",
        "Log in, then run one full-copy sync pass against a local folder and exit (no daemon)");
    sync->add_option("LOCAL_PATH", sync_command.local_path)->type_name("")->required();
    sync->add_option("--mode", mode)
        ->type_name("MODE")
        ->check(CLI::IsMember(kModeNames))
        ->capture_default_str();
    sync->add_option("--exclude", sync_command.exclude,
                     "Web folder to leave out (selective sync), e.g. --exclude Photos --exclude "
                     "\"Work/Old\"")
        ->type_name("EXCLUDE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* accept =
        sync->add_flag("--accept-deletions", sync_command.accept_deletions,
                       "Confirm the removals that a mass-deletion warning held back, so that "
                       "this pass carries them out");
    CLI::Option* restore =
        sync->add_flag("--restore-missing", sync_command.restore_missing,
                       "Bring back the items that a mass-deletion warning named, instead of "
                       "removing them");
    for (CLI::Option* flag : {accept, restore}) {
      flag->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    accept->excludes(restore);

    mkdir = app.add_subcommand("mkdir", "Create a folder (parent omitted = root)");
    mkdir->add_option("NAME", mkdir_fields.name)->type_name("")->required();
    mkdir_parent_option = mkdir->add_option("--parent", mkdir_parent)->type_name("PARENT");

    upload =
        app.add_subcommand("upload", "Upload a local file as a new node (parent omitted = root)");
    upload->add_option("LOCAL_FILE", upload_fields.local_file)->type_name("")->required();
    upload_parent_option = upload->add_option("--parent", upload_parent)->type_name("PARENT");

    download = app.add_subcommand("download", "Download a file node by id to a local path");
    download->add_option("NODE_ID", download_fields.node_id)->type_name("")->required();
    download->add_option("LOCAL_FILE", download_fields.local_file)->type_name("")->required();

    rename = app.add_subcommand("rename", "Rename a node by id");
    rename->add_option("NODE_ID", rename_fields.node_id)->type_name("")->required();
    rename->add_option("NEW_NAME", rename_fields.new_name)->type_name("")->required();

    rm = app.add_subcommand("rm", "Move a node to trash (recoverable) by id");
    rm->add_option("NODE_ID", rm_fields.node_id)->type_name("")->required();

    help = app.add_subcommand("help", "Print this help, or the help of the given subcommand");
    help->add_option("SUBCOMMAND", help_topic)->type_name("");
  }

  // The parse result; only meaningful once a subcommand other than `help` was parsed.
  Cli result() {
    if (sync->parsed()) {
      sync_command.mode = mode == "download" ? CliMode::Download
                          : mode == "backup" ? CliMode::Backup
                                             : CliMode::Sync;
      cli.command = sync_command;
    } else if (mkdir->parsed()) {
      if (mkdir_parent_option->count() > 0) {
        mkdir_fields.parent = mkdir_parent;
      }
      cli.command = mkdir_fields;
    } else if (upload->parsed()) {
      if (upload_parent_option->count() > 0) {
        upload_fields.parent = upload_parent;
      }
      cli.command = upload_fields;
    } else if (download->parsed()) {
      cli.command = download_fields;
    } else if (rename->parsed()) {
      cli.command = rename_fields;
    } else if (rm->parsed()) {
      cli.command = rm_fields;
    } else {
      cli.command = Login{};
    }
    return cli;
  }
};

// `help [SUBCOMMAND]`: the help of the top level or of the named subcommand, on standard output.
int print_requested_help(Definition& definition) {
  if (definition.help_topic.empty()) {
    // The top level's own help; App::help() would show that of the subcommand parsed (`help`).
    std::cout << definition.app.get_formatter()->make_help(
        &definition.app, definition.app.get_name(), CLI::AppFormatMode::Normal);
    return kExitOk;
  }
  if (!is_subcommand_name(definition.help_topic)) {
    return usage_error(unknown_subcommand_message(definition.help_topic));
  }
  const CLI::App* topic = definition.app.get_subcommand(definition.help_topic);
  std::cout << topic->help(definition.app.get_name());
  return kExitOk;
}

}  // namespace

SyncMode pass_mode(CliMode mode) {
  switch (mode) {
    case CliMode::Sync:
      return SyncMode::Sync;
    case CliMode::Download:
      return SyncMode::DownloadOnly;
    case CliMode::Backup:
      return SyncMode::BackupOnly;
  }
  return SyncMode::Sync;
}

std::variant<Cli, int> parse_command_line(int argc, const char* const* argv,
                                          const std::string& default_server) {
  std::string program = "vandu";
  if (argc > 0 && argv[0] != nullptr) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (!name.empty()) {
      program = name;
    }
  }
  Definition definition(program, default_server);

  if (argc <= 1) {
    std::cerr << definition.app.help();
    return kExitUsage;
  }
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (to_valid_utf8(word) != word) {
      return usage_error(fmt::format("Argument {} is not valid UTF-8", i));
    }
    words.push_back(word);
  }
  if (auto word = subcommand_word(words); word && !is_subcommand_name(*word)) {
    return usage_error(unknown_subcommand_message(*word));
  }

  try {
    definition.app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help asked for with -h/--help goes to standard output with status 0; anything else is a
    // usage error on standard error.
    return definition.app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (definition.help->parsed()) {
    return print_requested_help(definition);
  }
  if (definition.sync->parsed()) {
    for (std::string& excluded : definition.sync_command.exclude) {
      auto path = exclusion_path(excluded);
      if (!path) {
        return usage_error(fmt::format("invalid value '{}' for '--exclude <EXCLUDE>': {}", excluded,
                                       path.error()));
      }
      excluded = std::move(*path);
    }
  }
  return definition.result();
}

}  // namespace vandu::cli
