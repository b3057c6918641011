#include "syncd/saved_folder_check.h"

namespace vandu {

// Wired to validate_sync_folder(folder, protected_folders(env) with drive_kind,
// /*drive_required=*/false) once the folder checks are part of the build; until then no saved
// folder is refused here.
SavedFolderCheck saved_folder_check(const platform::Environment& env) {
  return [&env](std::string_view) -> std::optional<std::string> {
    static_cast<void>(env);
    return std::nullopt;
  };
}

}  // namespace vandu
