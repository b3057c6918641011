// Which of the service's logs "Open log file" opens: the newest dated log in the data folder
// (the names sort by date), else "syncd.log" there, which older services wrote, even when it
// does not exist (the editor then says so).
#pragma once

#include <filesystem>

namespace vandu::ui {

std::filesystem::path service_log_to_open(const std::filesystem::path& data_folder);

}  // namespace vandu::ui
