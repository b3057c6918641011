/*
 * Adds or removes a folder's line in the text of a bookmarks file, without touching the file
 * itself. Both functions go through the text line by line and compare the path behind each URI,
 * not its spelling, with the folder. A result of none tells the caller that there is nothing to
 * write.
 */
#include "syncd/bookmarks.h"

#include <vector>

#include "platform/desktop/file_uri.h"

namespace vandu {
namespace {

// The path without trailing '/' (the root stays "/"), so that ".../Sync/" names ".../Sync".
std::string comparable(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) {
    path.pop_back();
  }
  return path;
}

// Lines with their line ends, so that joining them gives the text back.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without a line feed is taken whole: "a\nb" gives "a\n" and "b".
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// `folder` must have been through comparable() already. The line end goes first, since on a line
// without a label it would become part of the URI.
bool line_names(std::string_view line, const std::string& folder) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  const std::string_view uri = line.substr(0, line.find(' '));
  const auto path = platform::path_from_file_uri(uri);
  // A line whose URI gives no path matches no folder, so it is kept.
  return path && comparable(path->string()) == folder;
}

}  // namespace

std::optional<std::string> bookmarks_with_pin(std::string_view text,
                                              const std::filesystem::path& folder,
                                              std::string_view uri) {
  const std::string wanted = comparable(folder.string());
  for (std::string_view line : split_lines(text)) {
    if (line_names(line, wanted)) {
      return std::nullopt;
    }
  }
  std::string pinned(text);
  // Without this the new URI would run on into an unfinished last line and spoil both bookmarks.
  if (!pinned.empty() && !pinned.ends_with('\n')) {
    pinned += '\n';
  }
  pinned += uri;
  pinned += '\n';
  return pinned;
}

std::optional<std::string> bookmarks_without(std::string_view text,
                                             const std::filesystem::path& folder) {
  const std::string wanted = comparable(folder.string());
  std::string kept;
  bool removed = false;
  for (std::string_view line : split_lines(text)) {
    if (line_names(line, wanted)) {
      removed = true;
    } else {
      kept += line;
    }
  }
  if (!removed) {
    return std::nullopt;
  }
  // This may be an empty text, when every line named the folder; that is still a change, unlike
  // none.
  return kept;
}

}  // namespace vandu
