// The commands: each is sign-in, one piece of work through the shared library, and its lines.
// None of them hands the library the service's thumbnail maker, progress record, stop flag,
// settle time or Trash; the sync pass gets the free-space check of its downloads.
#include "cli/commands.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/console_sign_in.h"
#include "cli/folder_identity_file.h"
#include "cli/node_search.h"
#include "cli/remote_epoch.h"
#include "cli/renamed_meta.h"
#include "cli/sync_state_path.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_out.h"
#include "core/sync_engine/download.h"
#include "core/sync_engine/sync_pass.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/folder_identity.h"
#include "platform/path_info.h"
#include "platform/sync_root.h"
#include "syncd/folder_checks.h"

namespace vandu::cli {

namespace {

using Result = std::expected<Completion, CliError>;

void print_line(const std::string& line) {
  std::cout << line << '\n';
}

Result login(const ApiSession& session) {
  print_line(fmt::format("Logged in as {}", session.email()));
  auto children = list_children(session, "root");
  if (!children) {
    return std::unexpected(CliError::from(children.error()));
  }
  print_line(fmt::format("{} item(s) in My files:", children->size()));
  for (const Node& node : *children) {
    auto meta = decrypt_node_meta(session, node.meta);
    if (!meta) {
      return std::unexpected(CliError::from(meta.error()));
    }
    print_line(fmt::format("  [{}] {}  ({} bytes, id={})", node.type == "folder" ? "dir " : "file",
                           meta->name, meta->size, node.id));
  }
  return Completion::Clean;
}

// The folder that the user names, a link in its place (or on the way) followed once, here: the
// pass opens the folder itself and never follows a link there. A name with no link in it stays
// as it was typed, and so does one that does not exist yet, for the pass to make.
std::filesystem::path real_folder(const std::string& local_path) {
  auto resolved = platform::resolve_path(named_folder(local_path));
  if (!resolved || *resolved == named_folder(local_path)) {
    return local_path;
  }
  return *resolved;
}

// The folder that the name leads to now is not the one that it led to when it was synced
// first. The pass would refuse it too, but by the folder's own path, not by the name.
bool is_replaced(const std::filesystem::path& folder,
                 const std::optional<platform::FolderIdentity>& recorded) {
  if (!recorded) {
    return false;
  }
  auto found = platform::folder_identity(folder);
  return found && !platform::is_same_folder(*recorded, *found);
}

Result sync(const ApiSession& session, const Sync& command) {
  // The service's refusals hold here too (the file system, a drive, a home, the data folder, the
  // program's or a system folder); a drive that is not there is the pass's own failure.
  const platform::Environment& env = platform::process_environment();
  // A relative path names a folder in the current one; the checks judge the folder it names.
  if (auto problem = validate_sync_folder(named_folder(command.local_path).string(),
                                          protected_folders(env), false)) {
    return std::unexpected(CliError::message(std::move(*problem)));
  }
  auto state_folder = sync_state_folder(env);
  if (!state_folder) {
    return std::unexpected(CliError::from(SyncError::from_io(state_folder.error())));
  }
  const std::filesystem::path identity_path =
      folder_identity_path(*state_folder, command.local_path);
  auto recorded = read_folder_identity_file(identity_path);
  if (!recorded) {
    return std::unexpected(CliError::from(recorded.error()));
  }
  SyncFolder folder;
  folder.local_path = real_folder(command.local_path);
  folder.state_path = sync_state_path(*state_folder, command.local_path);
  folder.root_identity = *recorded;
  if (is_replaced(folder.local_path, *recorded)) {
    return std::unexpected(CliError::from(
        SyncError::state(fmt::format("the synced folder {} was replaced; choose it again",
                                     named_folder(command.local_path).string()))));
  }
  folder.excluded = command.exclude;
  folder.upload_new_only = false;
  folder.mode = pass_mode(command.mode);
  PassControl control;
  control.remote_epoch = remote_epoch(session);
  control.accept_deletions = command.accept_deletions;
  control.restore_missing = command.restore_missing;
  // Downloads are refused while they would leave the disk all but full.
  control.free_space = platform::disk_free_space;

  std::cout << fmt::format("Logged in as {}. Running one sync pass...", session.email())
            << std::endl;
  auto pass = run_sync_pass(session, folder, control, nullptr);
  SyncSummary summary;
  if (pass) {
    summary = std::move(*pass);
  } else if (!is_cancellation(pass.error())) {
    return std::unexpected(CliError::from(pass.error()));
  }
  print_line(fmt::format(
      "Downloaded {}, uploaded {}, removed locally {}, trashed remotely {}, conflicts {}.",
      summary.downloaded, summary.uploaded, summary.removed_local, summary.trashed_remote,
      summary.conflicts));
  for (const std::string& error : summary.errors) {
    print_line(fmt::format("  error: {}", error));
  }
  for (const std::string& warning : summary.warnings) {
    print_line(fmt::format("  warning: {}", warning));
  }
  for (const SyncProblem& problem : summary.problems) {
    print_line(fmt::format("  problem: {}: {}", problem.path, problem.text));
  }
  // The first pass over a name, or the first since identities were kept, records the folder
  // that it synced; so does a pass that made the folder anew.
  if (summary.root_identity && summary.root_identity != *recorded) {
    if (auto written = write_folder_identity_file(identity_path, *summary.root_identity);
        !written) {
      return std::unexpected(CliError::from(written.error()));
    }
  }
  // A pass that left anything undone tells scripts so through its status.
  const bool issues =
      !summary.errors.empty() || !summary.warnings.empty() || !summary.problems.empty();
  return issues ? Completion::WithIssues : Completion::Clean;
}

Result mkdir(const ApiSession& session, const Mkdir& command) {
  auto created = create_folder(session, command.parent, command.name);
  if (!created) {
    return std::unexpected(CliError::from(created.error()));
  }
  print_line(fmt::format("Created folder {} (id={})", command.name, created->id));
  return Completion::Clean;
}

Result upload(const ApiSession& session, const Upload& command) {
  auto uploaded = upload_file(session, command.parent, std::filesystem::path(command.local_file));
  if (!uploaded) {
    return std::unexpected(CliError::from(uploaded.error()));
  }
  print_line(fmt::format("Uploaded {} (id={}, {} bytes)", command.local_file, uploaded->id,
                         uploaded->size));
  return Completion::Clean;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             platform::real_clock().system_now().time_since_epoch())
      .count();
}

// Fetches the file into "<name>.vandu-part" beside the target and renames it over the target,
// all through a root on the target's folder, which must exist.
[[nodiscard]] std::expected<void, SessionError> download_into_place(
    const ApiSession& session, const Node& node, const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  const std::string name = target.filename().string();
  // The folder is the user's to name, a link included; the root never follows one itself.
  if (auto resolved = platform::resolve_path(folder)) {
    folder = *resolved;
  }
  auto root = platform::LocalSyncRoot::open(folder);
  if (!root) {
    return std::unexpected(SessionError::from_io(root.error()));
  }
  auto part = download_to_part_file(session, **root, node, name, nullptr);
  if (!part) {
    return std::unexpected(part.error());
  }
  // The downloaded file keeps the time it was written, not the remote file's time.
  auto placed = (*root)->set_mtime(*part, now_ms());
  if (placed) {
    placed = (*root)->rename(*part, name, platform::RenameMode::Replace);
  }
  if (!placed) {
    (void)(*root)->remove_file(*part);
    return std::unexpected(SessionError::from_io(placed.error()));
  }
  (void)(*root)->sync_folder("");
  return {};
}

Result download(const ApiSession& session, const Download& command) {
  auto found = find_node_by_id(session, "root", command.node_id);
  if (!found) {
    return std::unexpected(CliError::from(found.error()));
  }
  if (!*found) {
    return std::unexpected(CliError::message("node not found"));
  }
  const Node& node = **found;
  if (node.type != "file") {
    return std::unexpected(
        CliError::message(fmt::format("{} is a {}, not a file", command.node_id, node.type)));
  }
  if (auto placed = download_into_place(session, node, command.local_file); !placed) {
    return std::unexpected(CliError::from(placed.error()));
  }
  print_line(fmt::format("Downloaded {} to {} ({} bytes)", command.node_id, command.local_file,
                         node.size));
  return Completion::Clean;
}

Result rename(const ApiSession& session, const Rename& command) {
  auto found = find_node_by_id(session, "root", command.node_id);
  if (!found) {
    return std::unexpected(CliError::from(found.error()));
  }
  if (!*found) {
    return std::unexpected(CliError::message("node not found"));
  }
  auto meta = renamed_meta(session.master_key(), (*found)->meta, command.new_name);
  if (!meta) {
    return std::unexpected(CliError::from(meta.error()));
  }
  auto updated = update_node(session, (*found)->id, *meta, std::nullopt);
  if (!updated) {
    return std::unexpected(CliError::from(SessionError::from_api(updated.error())));
  }
  print_line(fmt::format("Renamed to {} (id={})", command.new_name, updated->id));
  return Completion::Clean;
}

Result rm(const ApiSession& session, const Rm& command) {
  if (auto trashed = trash_node(session, command.node_id); !trashed) {
    return std::unexpected(CliError::from(SessionError::from_api(trashed.error())));
  }
  print_line(fmt::format("Moved {} to trash.", command.node_id));
  return Completion::Clean;
}

}  // namespace

[[nodiscard]] std::expected<Completion, CliError> run_command(const Cli& cli) {
  // Every command begins by signing in; nothing is printed before that has succeeded. The
  // session, and with it the master key, lives until the command has returned and the session
  // has been signed out.
  auto signed_in = cli_login(cli.server);
  if (!signed_in) {
    return std::unexpected(signed_in.error());
  }
  const ApiSession& session = **signed_in;
  Result done = std::visit(
      [&](const auto& command) -> Result {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Login>) {
          return login(session);
        } else if constexpr (std::is_same_v<T, Sync>) {
          return sync(session, command);
        } else if constexpr (std::is_same_v<T, Mkdir>) {
          return mkdir(session, command);
        } else if constexpr (std::is_same_v<T, Upload>) {
          return upload(session, command);
        } else if constexpr (std::is_same_v<T, Download>) {
          return download(session, command);
        } else if constexpr (std::is_same_v<T, Rename>) {
          return rename(session, command);
        } else {
          return rm(session, command);
        }
      },
      cli.command);
  // The server forgets the token, so that no run leaves one behind that still works. Only a
  // courtesy: whether it worked changes neither what was printed nor the status.
  std::cout.flush();
  (void)sign_out(session);
  return done;
}

}  // namespace vandu::cli
