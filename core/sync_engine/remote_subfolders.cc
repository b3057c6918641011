/*
 * Resolves the path with one folder listing per segment, then lists the folder it ends at and
 * turns its sub-folders into sorted names. Segments are compared with the Windows-safe form of
 * each opened name, as the web's own name may differ. A failed listing ends the call with its
 * error, while an unmatched segment gives an empty list.
 */
#include "core/sync_engine/remote_subfolders.h"

#include <algorithm>

#include "core/crypto/unicode.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/safe_name.h"
#include "platform/try.h"

namespace vandu {
namespace {

// The views point into the text behind `path`, which must outlive them. Empty pieces are dropped:
// "/a//b/" gives "a" and "b", and "/" gives none.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<std::string>, ApiError> list_remote_subfolders(
    const ApiSession& session, std::string_view path) {
  std::string current = "root";
  for (const std::string_view segment : segments_of(path)) {
    VANDU_TRY(const std::vector<Node> children, list_children(session, current));
    const auto match = std::find_if(children.begin(), children.end(), [&](const Node& node) {
      return node.type == "folder" &&
             windows_safe_name(node_meta(session, node.meta).value_or("")) == segment;
    });
    if (match == children.end()) {
      return std::vector<std::string>();
    }
    current = match->id;
  }

  VANDU_TRY(const std::vector<Node> children, list_children(session, current));
  std::vector<std::pair<std::string, std::string>> folders;  // (lower-case key, name)
  for (const Node& node : children) {
    if (node.type != "folder") {
      continue;
    }
    auto name = node_meta(session, node.meta);
    // A folder whose metadata does not open is left out instead of failing the whole listing.
    if (!name || name->empty() || is_builtin_ignored(*name)) {
      continue;
    }
    std::string safe = windows_safe_name(*name);
    // `std::move` is only a cast here: `safe` is emptied when the pair is built, after
    // `lower_case` has read it.
    folders.emplace_back(lower_case(safe), std::move(safe));
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(folders.size());
  for (auto& [key, name] : folders) {
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace vandu
