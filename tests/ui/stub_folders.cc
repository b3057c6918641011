// The test service's remote folders and saved folder.
#include "tests/ui/stub_folders.h"

#include <fstream>
#include <string>
#include <vector>

#include "desktop/pipe_name.h"

namespace vandu::ui::testing {

// `list` points into `request`, and a listing without VANDU_STUB_FOLDERS is empty instead of an
// error.
std::optional<Response> answer_folder_request(const Request& request,
                                              const platform::Environment& env) {
  const auto* list = std::get_if<ListFoldersRequest>(&request);
  if (list == nullptr) {
    return std::nullopt;
  }
  const auto file = env_non_empty(env, "VANDU_STUB_FOLDERS");
  if (!file) {
    return FoldersResponse{};
  }
  // The slash keeps siblings such as "Docs2" out. For path "Docs" the prefix is "Docs/":
  // "Docs/Work" yields "Work", while "Docs/Work/Old" is dropped for its second slash and "Docs"
  // itself does not match.
  const std::string prefix = list->path.empty() ? "" : list->path + "/";
  std::ifstream in(*file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    // An error line wins over names already collected above it. "!Docs\tno access" has its tab at
    // 5, so substr(1, 4) gives "Docs"; "!\tmessage" fails the top level, whose path is empty.
    if (line.starts_with('!')) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(1, tab - 1) == list->path) {
        return ErrorResponse{line.substr(tab + 1)};
      }
      continue;
    }
    if (line.starts_with(prefix) && line.size() > prefix.size() &&
        line.find('/', prefix.size()) == std::string::npos) {
      names.push_back(line.substr(prefix.size()));
    }
  }
  return FoldersResponse{std::move(names)};
}

void add_saved_folder(DaemonStatus& status, const platform::Environment& env) {
  if (const auto saved = env_non_empty(env, "VANDU_STUB_SAVED_FOLDER")) {
    status.saved_path = *saved;
    status.saved_mode = SyncMode::Sync;
  }
  if (const auto excluded = env_non_empty(env, "VANDU_STUB_SAVED_EXCLUDED")) {
    status.saved_excluded = {*excluded};
  }
}

}  // namespace vandu::ui::testing
