/*
 * Names the daily log files and finds them again in a folder, where the filter takes names the
 * naming function would never produce, such as "syncd-old.log".
 */
#include "desktop/log_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/crypto/unicode.h"
#include "platform/folder_entries.h"

namespace vandu {

std::string log_file_name(std::chrono::year_month_day day) {
  // Zero padding makes text order match date order: unpadded, "2026-10" would sort before
  // "2026-2".
  return fmt::format("syncd-{:04}-{:02}-{:02}.log", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

bool is_log_file_name(std::string_view name) {
  return name.starts_with("syncd-") && name.ends_with(".log") && is_well_formed_utf8(name);
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, platform::OsError> list_log_files(
    const std::filesystem::path& folder) {
  auto names = platform::list_folder_names(folder);
  if (!names) {
    // A folder that can't be listed is an error, whereas one without matching names gives an empty
    // list.
    return std::unexpected(names.error());
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& name : *names) {
    if (is_log_file_name(name)) {
      paths.push_back(folder / name);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace vandu
