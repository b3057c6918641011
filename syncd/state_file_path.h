// Where the service keeps the last-synced state of a folder: "pair-<16 hex digits>.json" in the
// `state` folder of the data folder, the digits being the start of the SHA-256 of the folder's
// path. The remote cache lies beside it. Letter case is kept: file systems here tell `Sync`
// from `sync`, so they are two folders with two states.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/environment.h"

namespace vandu {

// The state file of `folder` (the path as the user gave it; trailing '/' do not count). Creates
// nothing.
std::filesystem::path state_file_path(std::string_view folder, const platform::Environment& env);

}  // namespace vandu
