/*
 * Leaves the choice of the folder entirely to the platform layer.
 */
#include "core/sync_engine/data_folder.h"

#include "platform/folders.h"

namespace vandu {

std::filesystem::path data_folder(const platform::Environment& env) {
  return platform::data_folder_path(env);
}

}  // namespace vandu
