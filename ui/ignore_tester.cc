// The tester of the rules being edited.
#include "ui/ignore_tester.h"

#include <algorithm>
#include <string>

#include "core/crypto/unicode.h"
#include "core/sync_engine/ignore_rules.h"

namespace vandu::ui {

// Cleans up the typed path, parses the rules built from the edited choices, then asks the matcher
// about each folder above the path from the top down, and last about the path itself. The first
// match decides.
TesterVerdict test_ignore_rules(const IgnoreChoices& choices, std::string_view typed) {
  std::string path = trim_white_space(typed);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) {
    return TesterVerdict::Nothing;
  }
  const bool is_folder = path.ends_with('/');
  const std::size_t last = path.find_last_not_of('/');
  const std::size_t first = path.find_first_not_of('/');
  if (last == std::string::npos) {
    return TesterVerdict::Nothing;
  }
  // "/build/out/" has first 1 and last 9, which leaves "build/out". is_folder is read earlier
  // because this drops the slash that tells it.
  path = path.substr(first, last + 1 - first);

  const std::vector<IgnoreRule> rules = parse_ignore_rules(build_ignore_file(choices));
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (matches_ignore_rules(rules, std::string_view(path).substr(0, slash), true)) {
      return TesterVerdict::LeftOut;
    }
  }
  return matches_ignore_rules(rules, path, is_folder) ? TesterVerdict::LeftOut
                                                      : TesterVerdict::Syncs;
}

}  // namespace vandu::ui
