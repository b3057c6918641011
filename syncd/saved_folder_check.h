// The checks that the folder saved in the settings must pass before syncing it resumes at
// sign-in: the same refusals as for a folder chosen in the window, except that a drive that is
// not plugged in, or a path of which no part exists yet, is not by itself a problem (the runner
// waits for the folder).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace vandu {

// The problem that refuses the folder, or none.
using SavedFolderCheck = std::function<std::optional<std::string>(std::string_view folder)>;

// The service's check, with the protected folders of `env` and the drive kind of the mount
// table.
SavedFolderCheck saved_folder_check(const platform::Environment& env);

}  // namespace vandu
