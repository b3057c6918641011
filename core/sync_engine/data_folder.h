// The per-user data folder: the one place where every program keeps its settings, remembered
// sign-in, state files and logs, and the folder that no synced folder may be or lie in.
#pragma once

#include <filesystem>

#include "platform/environment.h"

namespace vandu {

// $LOCALAPPDATA/Vandu when LOCALAPPDATA is set and not empty, else $XDG_DATA_HOME/Vandu, else
// $HOME/.local/share/Vandu. Never fails and creates nothing.
std::filesystem::path data_folder(
    const platform::Environment& env = platform::process_environment());

}  // namespace vandu
