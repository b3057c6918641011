// The service's daily log files in the data folder, as the service writes them and the window
// finds them: "syncd-YYYY-MM-DD.log" for each UTC day. Names that begin "syncd-" and end ".log"
// all count as log files (sorted by name, the dated ones fall in date order).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace vandu {

// The name of the day's log file: "syncd-2026-12-15.log".
std::string log_file_name(std::chrono::year_month_day day);

// Whether `name` is well-formed UTF-8, begins with "syncd-" and ends with ".log".
bool is_log_file_name(std::string_view name);

// The log files in `folder`, in ascending order of their paths. Names that are not well-formed
// UTF-8 are left out.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, platform::OsError> list_log_files(
    const std::filesystem::path& folder);

}  // namespace vandu
