// The newest service log.
#include "ui/service_log.h"

#include "desktop/log_files.h"

namespace vandu::ui {

// Takes the last entry of list_log_files; a failed listing and an empty one both give the fixed
// name.
std::filesystem::path service_log_to_open(const std::filesystem::path& data_folder) {
  const auto logs = list_log_files(data_folder);
  if (!logs || logs->empty()) {
    return data_folder / "syncd.log";
  }
  return logs->back();
}

}  // namespace vandu::ui
