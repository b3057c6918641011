/*
 * Works on path text alone, without touching a disk. parent_path and last_segment return views
 * into their argument, so the caller's text must outlive them.
 */
#include "core/sync_engine/path_order.h"

namespace vandu {

bool compare_by_depth(std::string_view a, std::string_view b) {
  // Depth outranks bytes: "b" (no slash) comes before "a/x" (one), though plain byte order would
  // swap them.
  const auto depth_a = std::count(a.begin(), a.end(), '/');
  const auto depth_b = std::count(b.begin(), b.end(), '/');
  if (depth_a != depth_b) {
    return depth_a < depth_b;
  }
  return a < b;
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string_view parent_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> rebase_path(std::string_view path, std::string_view old_path,
                                       std::string_view replacement) {
  if (!is_at_or_below(path, old_path)) {
    return std::nullopt;
  }
  std::string rebased(replacement);
  // The rest keeps its leading '/': "a/b/c" moved from "a/b" to "x" becomes "x" plus "/c".
  rebased.append(path.substr(old_path.size()));
  return rebased;
}

}  // namespace vandu
