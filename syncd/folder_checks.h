// Before a folder is synced: whether it may be synced at all (a problem, which refuses it) and
// what the user should know first (warnings, which the window shows and the user may accept).
// The service's folder requests use the full check, resuming the saved folder and the
// command-line client's sync use the validation alone. Every text is shown to the user as it
// is.
//
// The refusals keep the account's files out of the places where syncing would do harm: the
// file system as a whole and the mount points of drives, the user's home folder and the
// folders that hold homes, the data folder, the program's own folder, and the system's folders
// (/bin, /boot, /dev, /etc, /lib*, /opt, /proc, /run, /sbin, /srv, /sys, /usr and /var, but
// not /run/media, where removable drives are mounted, and not what lies inside the user's
// home, wherever that is). Folders are compared by the keys of their canonical paths (links
// resolved, letter case ignored), in both directions: a folder that holds a protected one is
// refused as well. A folder that another user owns, or that everyone may write to (/tmp), is
// refused too: what others put there would be uploaded to this account, and they could remove
// what syncs down. A folder shared with the user's group is the user's choice and stays allowed.
// A path that holds a NUL character is not a valid path; it is refused, never cut at the NUL.
//
// The checks never fail: a file system error counts as absence, or as an entry that cannot be
// read. They are advice before syncing, not a guarantee; the runner copes with a folder that
// changes later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress/sync_mode.h"
#include "platform/clock.h"
#include "platform/drive_kind.h"
#include "platform/environment.h"

namespace vandu {

// What a folder to be synced must stay clear of, built afresh for every check.
struct ProtectedFolders {
  std::filesystem::path data_folder;
  // Refused with everything inside them and everything that holds them.
  std::vector<std::filesystem::path> system_folders;
  // Folders inside a system folder that are not system folders themselves.
  std::vector<std::filesystem::path> system_folder_exceptions;
  std::vector<std::filesystem::path> onedrive_folders;
  std::optional<std::filesystem::path> program_folder;
  std::optional<std::filesystem::path> user_folder;
  // Where whole drives are mounted ("/" is one in any case).
  std::vector<std::filesystem::path> drive_mount_points;
  // The user whose folder it must be (owned by them, not open to everyone's writes); none:
  // ownership is not asked about.
  std::optional<unsigned> user_id;
  // The kind of a path's drive and its mount point; none: drives are not asked about.
  std::function<platform::DriveInfo(const std::filesystem::path&)> drive_info;
};

struct FolderCheck {
  std::optional<std::string> problem;
  std::vector<std::string> warnings;
};

// This computer's protected folders, without the drive question.
ProtectedFolders protected_folders(const platform::Environment& env);

// The problem that refuses `path` (the text as the user gave it), if any. With
// `drive_required` false (a saved folder, the command-line client), a drive that is not there
// is not by itself a problem.
std::optional<std::string> validate_sync_folder(std::string_view path,
                                                const ProtectedFolders& folders,
                                                bool drive_required);

// The full check of a folder chosen for syncing in `mode`: the problem, or else the warnings
// (another sync app's folder; files already there, for a folder new to the service).
FolderCheck check_sync_folder(std::string_view path, SyncMode mode,
                              const platform::Environment& env,
                              const platform::Clock& clock = platform::real_clock());

// The warning for a folder last synced with another account than `email`, if any.
std::optional<std::string> check_folder_owner(std::string_view path, std::string_view email,
                                              const platform::Environment& env);

// The decimal text with a comma between groups of three digits: 1234567 gives "1,234,567".
std::string group_thousands(std::uint64_t number);

}  // namespace vandu
