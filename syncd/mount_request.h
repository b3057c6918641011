// Choosing the folder to sync: the `check_folder` request that the window asks before it offers
// a folder, and the `mount` request that refuses it, asks for confirmation of its warnings, or
// saves it and starts syncing it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/progress/sync_mode.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/folder_identity.h"
#include "syncd/service.h"

namespace vandu {

inline constexpr std::string_view kLogInFirst = "log in first";

// The folder checks, with the warning about another account when somebody is signed in.
Response handle_check_folder(Service& service, const CheckFolderRequest& request);

// Refuses the folder with its problem; without `confirmed` and with warnings, answers them with
// " Confirm in the Vandu window to go ahead." and changes nothing; otherwise saves the folder
// (white space trimmed; a link named as the folder is followed to the folder it names) with its
// identity, pins it to the file manager's bookmarks and starts syncing it.
Response handle_mount(Service& service, const MountRequest& request);

// Saves the chosen folder for `account` in the settings, enabled and not paused, with the
// folder's identity (none when the folder does not exist yet).
void apply_mount(DaemonState& state, const std::string& account, const std::string& local_path,
                 SyncMode mode, const std::vector<std::string>& excluded, bool upload_new_only,
                 std::optional<platform::FolderIdentity> identity);

}  // namespace vandu
