/*
 * Turns folder paths into forms that can be compared, then answers containment questions on them.
 * canonical_path cleans the text, finds the longest part that exists, resolves that part and puts
 * the missing names back. relative_path_under runs both of its paths through it, lets the
 * lower-cased keys decide whether one holds the other, and builds its answer from the canonical
 * names, so the case of the result survives.
 */
#include "core/sync_engine/paths.h"

#include <vector>

#include "core/crypto/unicode.h"
#include "platform/path_info.h"

namespace vandu {
namespace {

constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
constexpr std::string_view kVerbatim = "\\\\?\\";

// The components of a normalised path: "/" first when it is absolute, then its names.
std::vector<std::string> components(const std::filesystem::path& normalized) {
  std::vector<std::string> parts;
  const std::string& text = normalized.native();
  std::size_t start = 0;
  if (!text.empty() && text[0] == '/') {
    parts.emplace_back("/");
    start = 1;
  }
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      parts.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

// The path made of the first `count` components.
std::filesystem::path join_components(const std::vector<std::string>& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // The root already ends in '/', so "/" and "a" must join to "/a" and not "//a".
    if (!text.empty() && text != "/") {
      text += '/';
    }
    text += parts[i];
  }
  return std::filesystem::path(text);
}

std::filesystem::path from_text(std::string_view text) {
  return std::filesystem::path(text);
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
  // The longer prefix must be tested first, because it also begins with the shorter one:
  // \\?\UNC\srv\a becomes \\srv\a, while the second test would turn it into UNC\srv\a.
  if (text.starts_with(kVerbatimUnc)) {
    return "\\\\" + std::string(text.substr(kVerbatimUnc.size()));
  }
  if (text.starts_with(kVerbatim)) {
    return std::string(text.substr(kVerbatim.size()));
  }
  return std::string(text);
}

std::filesystem::path normalize_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const bool rooted = !text.empty() && text[0] == '/';
  std::vector<std::string_view> names;
  std::size_t start = 0;
  // "a/./b/../c" is read as a, b (taken off again by ".."), then c, giving "a/c". The bound
  // includes the end of the text, where a last empty name is read and dropped; start then passes
  // the end and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string_view name = std::string_view(text).substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) {
        names.pop_back();
      }
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      result += '/';
    }
    result += names[i];
  }
  return from_text(result);
}

std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path) {
  const std::vector<std::string> parts = components(normalize_path(path));
  // Tries the longest run first, so the first hit is the nearest one. For an absolute path the
  // last candidate is "/".
  for (std::size_t count = parts.size(); count > 0; --count) {
    std::filesystem::path candidate = join_components(parts, count);
    if (platform::path_entry_exists(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::filesystem::path canonical_path(const std::filesystem::path& path) {
  const std::filesystem::path normalized =
      normalize_path(from_text(strip_verbatim_prefix(to_valid_utf8(path.native()))));
  const auto ancestor = nearest_existing_ancestor(normalized);
  if (!ancestor) {
    return normalized;
  }
  const auto resolved = platform::resolve_path(*ancestor);
  if (!resolved) {
    return normalized;
  }
  std::string result = strip_verbatim_prefix(to_valid_utf8(resolved->native()));
  // The ancestor is a leading run of the normalised path's components; what follows it does
  // not exist yet and is kept as it was given.
  const std::vector<std::string> parts = components(normalized);
  // With "/home/u" existing, "/home/u/new/x" has five components and the ancestor three ("/",
  // "home", "u"), so copying starts at "new".
  for (std::size_t i = components(*ancestor).size(); i < parts.size(); ++i) {
    result += '/';
    result += parts[i];
  }
  // An ancestor that resolves to "/" gives "//new" above; normalising once more makes it "/new".
  return normalize_path(from_text(result));
}

std::string path_key(const std::filesystem::path& path) {
  std::string text = to_valid_utf8(normalize_path(path).native());
  // After normalising, just the root still ends in '/', and it becomes the empty key.
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  return lower_case(text);
}

bool is_same_or_inside(std::string_view key, std::string_view base_key) {
  if (key == base_key) {
    return true;
  }
  // The size test comes first so that the index stays in range. An empty base key, the root's,
  // accepts a key that starts with '/'.
  return base_key.size() < key.size() && key.starts_with(base_key) && key[base_key.size()] == '/';
}

std::optional<std::string> relative_path_under(const std::filesystem::path& path,
                                               const std::filesystem::path& base) {
  const std::filesystem::path canonical = canonical_path(path);
  const std::filesystem::path canonical_base = canonical_path(base);
  if (!is_same_or_inside(path_key(canonical), path_key(canonical_base))) {
    return std::nullopt;
  }
  // Counted on the base path rather than its key: the root's key is empty, yet the root is one
  // component that must be skipped.
  const std::vector<std::string> parts = components(canonical);
  std::string relative;
  // For base "/Data" and path "/data/Sub/f", the base has two components, so the result starts at
  // "Sub" and reads "Sub/f".
  for (std::size_t i = components(canonical_base).size(); i < parts.size(); ++i) {
    if (!relative.empty()) {
      relative += '/';
    }
    relative += parts[i];
  }
  return relative;
}

}  // namespace vandu
