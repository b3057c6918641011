/*
 * Builds a closure that looks up the protected folders of `env` afresh at each call; it holds only
 * a reference, so `env` must outlive it.
 */
#include "syncd/saved_folder_check.h"

#include "syncd/folder_checks.h"

namespace vandu {

SavedFolderCheck saved_folder_check(const platform::Environment& env) {
  return [&env](std::string_view folder) -> std::optional<std::string> {
    ProtectedFolders folders = protected_folders(env);
    folders.drive_info = [](const std::filesystem::path& path) {
      return platform::drive_info(path);
    };
    return validate_sync_folder(folder, folders, /*drive_required=*/false);
  };
}

}  // namespace vandu
