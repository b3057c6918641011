// Trimming and checking an excluded folder's path.
#include "cli/exclusion.h"

namespace vandu::cli {

[[nodiscard]] std::expected<std::string, std::string> exclusion_path(std::string_view text) {
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) {
    return std::unexpected("it names no folder");
  }
  // For "/Work/Old/" the first and last kept positions are 1 and 8, so 8 characters remain:
  // "Work/Old". Some character other than '/' exists here, so the second search finds one too.
  const std::string_view trimmed = text.substr(first, text.find_last_not_of('/') - first + 1);
  std::string_view rest = trimmed;
  for (;;) {
    const std::size_t slash = rest.find('/');
    // On the last part `slash` is npos and substr takes all that is left. "Work//Old" gives
    // "Work", then an empty part, and is refused.
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      return std::unexpected(
          "each part of the path must be a folder's name, not empty, \".\" "
          "or \"..\"");
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  return std::string(trimmed);
}

}  // namespace vandu::cli
