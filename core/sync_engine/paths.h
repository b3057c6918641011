// Comparing local folders that may not exist yet: whether one folder is another or lies inside
// it, and the relative path of one below the other. The pass uses these to refuse a synced
// folder at or inside the data folder and to leave the data folder out when it lies inside the
// synced folder; the service uses them in its folder checks.
//
// Paths follow the POSIX rules: '/' is the only separator, there is no drive or share prefix,
// and '\' is an ordinary character. Comparison keys are case-insensitive (full Unicode
// lower-casing), since the folders may be synced with computers whose file systems are.
// Everything is lexical except `nearest_existing_ancestor` and `canonical_path`, which only read
// metadata; nothing creates or changes anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vandu {

// The text without a leading "\\?\" (and "\\?\UNC\" turned into "\\"), as paths written on
// Windows carry it; any other text is returned unchanged.
std::string strip_verbatim_prefix(std::string_view text);

// The path with empty and "." names dropped and each ".." removing the name before it; a ".."
// with nothing before it (at the start, or right after the root) is dropped. Links, case and
// existence are left alone, so "a/.." is the empty path and "/../x" is "/x".
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The normalised path itself when an entry of that name exists (a link counts, its target
// need not), else its closest existing ancestor; none when nothing of it exists (a relative
// path whose first name is missing: the empty path is never an answer).
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);

// The path with its existing part resolved through the file system (links followed) and its
// missing remainder appended unchanged, normalised. When nothing of it exists, or resolving
// fails, the normalised path itself.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// The comparison key: the normalised path's text (ill-formed UTF-8 replaced), trailing '/'
// removed, lower-cased. It does not canonicalise: callers comparing real folders pass the
// result of `canonical_path`. The root's key is the empty text.
std::string path_key(const std::filesystem::path& path);

// True when `key` equals `base_key` or lies below it (so "/users/ann2" is not inside
// "/users/ann").
bool is_same_or_inside(std::string_view key, std::string_view base_key);

// The '/'-joined names of `path` below `base`, both canonicalised first, in the case that
// `canonical_path` gives; the empty text when they are the same folder; none when `path` is
// neither `base` nor below it.
std::optional<std::string> relative_path_under(const std::filesystem::path& path,
                                               const std::filesystem::path& base);

}  // namespace vandu
