/*
 * Decides whether a folder may be synced and which warnings go with it. check_sync_folder()
 * gathers the protected folders, adds the drive question and hands both to validate_sync_folder();
 * only a folder without a problem goes on to the warnings about other sync apps and existing
 * files. The validation goes from the text of the path to its drive, to what exists on disk, to
 * comparisons with protected folders and last to ownership, and the first problem found is the one
 * told. check_folder_owner() is a separate question, answered from the folder's saved state.
 */
#include "syncd/folder_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/crypto/unicode.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/data_folder.h"
#include "core/sync_engine/paths.h"
#include "platform/files.h"
#include "platform/folder_entries.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/program_path.h"
#include "platform/system_path.h"
#include "syncd/existing_files.h"
#include "syncd/state_file_path.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

// The system's folders, in the order in which they are tried; every top-level folder whose name
// begins with "lib" joins them in place of "/lib".
constexpr std::array<std::string_view, 12> kSystemFolders = {"/bin", "/boot", "/dev", "/etc",
                                                             "/opt", "/proc", "/run", "/sbin",
                                                             "/srv", "/sys",  "/usr", "/var"};
// These four are refused even when "/" cannot be listed or does not hold them.
constexpr std::array<std::string_view, 4> kLibraryFolders = {"/lib", "/lib32", "/lib64", "/libx32"};
constexpr std::string_view kRemovableMedia = "/run/media";

// Both sides of a comparison must be made into keys this way; a raw path set against a key could
// miss a link or a difference in letter case.
std::string key_of(const fs::path& path) {
  return path_key(canonical_path(path));
}

// Either folder at or below the other.
bool overlaps(std::string_view key, std::string_view other) {
  return is_same_or_inside(key, other) || is_same_or_inside(other, key);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<fs::path> library_folders() {
  std::vector<std::string> names;
  for (std::string_view folder : kLibraryFolders) {
    names.emplace_back(folder.substr(1));
  }
  // A failed listing is passed over and leaves the fixed names. With lib, lib64 and libexec in
  // "/", the sorted result is /lib, /lib32, /lib64, /libexec, /libx32.
  if (auto top = platform::list_folder_names("/")) {
    for (std::string& name : *top) {
      if (name.starts_with("lib") && std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> folders;
  for (const std::string& name : names) {
    folders.push_back(fs::path("/") / name);
  }
  return folders;
}

// The other sync app whose folder this is, if any: one of the OneDrive folders of the
// environment, else a folder on the way whose name gives the app away.
std::optional<std::string> other_sync_app(const fs::path& canonical, std::string_view key,
                                          const ProtectedFolders& folders) {
  // Compared in both directions, so a folder that holds a OneDrive folder is reported as well as
  // one inside it.
  for (const fs::path& onedrive : folders.onedrive_folders) {
    if (overlaps(key, key_of(onedrive))) {
      return "OneDrive";
    }
  }
  // The walk goes from the root down and the outermost match wins: /home/you/Dropbox/OneDrive
  // gives "Dropbox".
  for (const fs::path& part : canonical) {
    if (part == "/" || part.empty()) {
      continue;
    }
    const std::string name = lower_case(part.native());
    if (name.starts_with("onedrive")) {
      return "OneDrive";
    }
    if (name == "my drive" || name == "googledrive" || name == "google drive") {
      return "Google Drive";
    }
    // The open bracket keeps the prefix narrow: "Dropbox (Work)" matches, "dropbox-old" does not.
    if (name == "dropbox" || name.starts_with("dropbox (")) {
      return "Dropbox";
    }
    if (name == "iclouddrive" || name == "icloud drive") {
      return "iCloud Drive";
    }
  }
  return std::nullopt;
}

std::string existing_files_warning(const FileCount& count, SyncMode mode) {
  const std::string number = count.stopped_early
                                 ? fmt::format("more than {}", group_thousands(kMaxCountedFiles))
                                 : group_thousands(count.files);
  // The singular is used only for an exact count of one.
  const char* noun = !count.stopped_early && count.files == 1 ? "file" : "files";
  if (mode == SyncMode::DownloadOnly) {
    return fmt::format(
        "This folder already has {} {}. They stay on this computer and are not uploaded; your "
        "Vandu files are added next to them.",
        number, noun);
  }
  return fmt::format(
      "This folder already has {} {}. They will all be uploaded to your Vandu drive.", number,
      noun);
}

}  // namespace

ProtectedFolders protected_folders(const platform::Environment& env) {
  ProtectedFolders folders;
  folders.data_folder = data_folder(env);
  for (std::string_view folder : kSystemFolders) {
    folders.system_folders.emplace_back(folder);
    // The library folders go in after /etc, which keeps the whole list in alphabetical order.
    if (folder == "/etc") {
      for (fs::path& library : library_folders()) {
        folders.system_folders.push_back(std::move(library));
      }
    }
  }
  folders.system_folder_exceptions.emplace_back(kRemovableMedia);
  // A variable that is unset or empty adds no folder.
  for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    if (auto value = env.get(name); value && !value->empty()) {
      folders.onedrive_folders.emplace_back(*value);
    }
  }
  // When the program's path is not known, program_folder stays empty and validate_sync_folder()
  // leaves out that test.
  if (auto program = platform::current_program_path()) {
    folders.program_folder = program->parent_path();
  }
  folders.user_folder = platform::user_profile_folder(env);
  folders.drive_mount_points = platform::drive_mount_points();
  folders.user_id = env.user_id();
  return folders;
}

std::optional<std::string> validate_sync_folder(std::string_view path,
                                                const ProtectedFolders& folders,
                                                bool drive_required) {
  // A view into `path`, not a copy: it is valid only as long as the caller's text.
  const std::string_view trimmed = trim_white_space_view(path);
  if (trimmed.empty()) {
    return "Choose a folder first.";
  }
  // Must come before any file system call: the system reads a path only up to its first NUL, so
  // the checks could otherwise judge a different folder from the one given.
  if (platform::holds_nul(trimmed)) {
    return "That is not a valid folder path.";
  }
  const fs::path folder(trimmed);
  if (!folder.is_absolute()) {
    return "Enter the full path of a folder, for example /home/you/Vandu.";
  }
  if (folders.drive_info) {
    const platform::DriveInfo drive = folders.drive_info(folder);
    if (drive.kind == platform::DriveKind::Network) {
      return "That folder is on a network drive. Choose a folder on this computer or on a drive "
             "plugged into it.";
    }
    if (drive.kind == platform::DriveKind::CdDvd) {
      return "That folder is on a CD/DVD drive, which can't be synced.";
    }
    // With `drive_required` false, a missing drive falls through to the remaining checks.
    if (drive.kind == platform::DriveKind::NoSuchRoot && drive_required) {
      return fmt::format("The drive {} is not available.", drive.root.native());
    }
  }
  const fs::path normalized = normalize_path(folder);
  // The folder itself need not exist yet, so the nearest part that does is tested. For
  // /home/you/notes.txt/new, where notes.txt is a file, the second message names
  // /home/you/notes.txt.
  if (auto existing = nearest_existing_ancestor(normalized);
      existing && !platform::is_folder(*existing)) {
    if (*existing == normalized) {
      return "That is a file, not a folder.";
    }
    return fmt::format("{} is a file, not a folder.", existing->native());
  }

  const fs::path canonical = canonical_path(folder);
  const std::string key = path_key(canonical);
  // Only "/" has no relative part. Mount points are compared for equality, not overlap: with a
  // drive mounted at /run/media/you/stick, that folder is refused here, but a folder inside it is
  // not.
  const bool whole_drive =
      !canonical.has_relative_path() ||
      std::any_of(folders.drive_mount_points.begin(), folders.drive_mount_points.end(),
                  [&](const fs::path& point) { return key_of(point) == key; });
  if (whole_drive) {
    return "A whole drive can't be synced. Choose (or create) a folder on it, for example a "
           "\"Vandu\" folder.";
  }
  std::optional<std::string> user_key;
  if (folders.user_folder) {
    user_key = key_of(*folders.user_folder);
    if (*user_key == key) {
      return "Your whole user folder can't be synced (it holds program settings and caches that "
             "change all the time). Choose a folder inside it, for example Documents or a new "
             "\"Vandu\" folder.";
    }
    // The home itself was answered just above, so this catches the folders over it: for the home
    // /home/you, that is /home.
    if (is_same_or_inside(*user_key, key)) {
      return "This folder holds whole user folders. Choose a folder inside your own user folder "
             "instead.";
    }
  }
  // This test and the next one come before the home exception is worked out, so a data or program
  // folder inside the user's home is still refused.
  if (overlaps(key, key_of(folders.data_folder))) {
    return fmt::format(
        "This folder holds Vandu's own data and logs ({}), which change all the time. Choose "
        "another folder.",
        folders.data_folder.native());
  }
  if (folders.program_folder && overlaps(key, key_of(*folders.program_folder))) {
    return "This folder holds the Vandu program itself. Choose another folder.";
  }
  // What lies inside the user's home is the user's, even where the home itself lies inside a
  // system folder (/var/home on some systems).
  const bool inside_home = user_key && !user_key->empty() && is_same_or_inside(key, *user_key);
  // An exception skips all system folders at once, and it holds only at or below the allowed
  // folder: /run/media/you/stick/Vandu passes, while /run is not inside /run/media and is refused
  // below.
  const bool exception =
      inside_home ||
      std::any_of(folders.system_folder_exceptions.begin(), folders.system_folder_exceptions.end(),
                  [&](const fs::path& allowed) { return is_same_or_inside(key, key_of(allowed)); });
  if (!exception) {
    // The message names the canonical path, so for a link the user reads where it leads and not
    // what was typed.
    for (const fs::path& system : folders.system_folders) {
      if (overlaps(key, key_of(system))) {
        return fmt::format(
            "{} is a system or program folder and can't be synced. Choose another folder.",
            canonical.native());
      }
    }
  }
  // Asked last, so that a protected folder is told as such. The path as given is the one
  // that is synced, links and all.
  if (folders.user_id) {
    // Ownership that cannot be read raises no problem, so a folder still to be created is not
    // refused here.
    if (auto owned = platform::ownership(folder); owned) {
      // Tried before the owner, so that /tmp, which belongs to root, is explained by its open
      // permissions and not as another user's folder.
      if (owned->everyone_may_write) {
        return "Everyone on this computer may add and remove files in this folder: what they put "
               "in it would go to your Vandu drive, and they could remove what Vandu brings "
               "down. Choose a folder of your own.";
      }
      if (owned->owner != *folders.user_id) {
        return "This folder belongs to another user of this computer: what they put in it would "
               "go to your Vandu drive, and they could remove what Vandu brings down. Choose a "
               "folder of your own.";
      }
    }
  }
  return std::nullopt;
}

FolderCheck check_sync_folder(std::string_view path, SyncMode mode,
                              const platform::Environment& env, const platform::Clock& clock) {
  ProtectedFolders folders = protected_folders(env);
  folders.drive_info = [](const fs::path& folder) { return platform::drive_info(folder); };
  FolderCheck check;
  // From here on the path is known to be non-empty, absolute and without NUL, which the steps
  // below rely on when they trim it again and use it.
  check.problem = validate_sync_folder(path, folders, true);
  if (check.problem) {
    return check;
  }
  const std::string_view trimmed = trim_white_space_view(path);
  // A state file means that this folder was synced before. Its files are then no news to the user,
  // and the count is left out.
  const bool new_to_service = !platform::path_entry_exists(state_file_path(trimmed, env));
  // Links are resolved first, so a link that leads into another app's folder is recognised by its
  // target.
  const fs::path canonical = canonical_path(fs::path(trimmed));
  if (auto app = other_sync_app(canonical, path_key(canonical), folders)) {
    check.warnings.push_back(fmt::format(
        "This folder is part of {}. Files that are only online there would be downloaded when "
        "Vandu reads them, and two sync apps on one folder can undo each other's changes. A "
        "folder of its own is safer.",
        *app));
  }
  // A folder that does not exist passes the validation, so it is asked for again before counting.
  if (new_to_service && platform::is_folder(fs::path(trimmed))) {
    const FileCount count = count_existing_files(fs::path(trimmed), clock);
    if (count.files > 0) {
      check.warnings.push_back(existing_files_warning(count, mode));
    }
  }
  return check;
}

std::optional<std::string> check_folder_owner(std::string_view path, std::string_view email,
                                              const platform::Environment& env) {
  // Trimmed as in check_sync_folder(), so that both look for the same state file. A missing or
  // unreadable one gives no warning.
  auto text = platform::read_file(state_file_path(trim_white_space_view(path), env));
  if (!text) {
    return std::nullopt;
  }
  auto state = read_base_state(*text);
  // The order matters: `state` may be read only once it is known to be there. A state without an
  // account gives no warning, as there is nobody to name.
  if (!state || state->account.empty() || equal_ignoring_ascii_case(state->account, email)) {
    return std::nullopt;
  }
  return fmt::format(
      "This folder was last synced with another Vandu account ({}). Syncing it now copies its "
      "files into {}'s drive.",
      state->account, email);
}

std::string group_thousands(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: for 10000, at i = 2 three are
    // left, giving "10,000". Without i > 0, 100 would become ",100".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace vandu
