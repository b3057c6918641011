// The filters that the local scan and the remote tree share: names that are never synced, the
// paths the user left out, and the user's own rules from `.vanduignore` at the top of the
// synced folder. An item that a filter takes out exists for neither side.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync_root.h"

namespace vandu {

// The name of the rules file at the top of the synced folder.
inline constexpr std::string_view kIgnoreFileName = ".vanduignore";

// One line of `.vanduignore`. '*' matches any run of characters ('/' included), '?' exactly
// one; every other character stands for itself.
struct IgnoreRule {
  std::u32string pattern;  // lower case
  bool dir_only = false;   // the line ended in '/': folders only
  bool anchored = false;   // matched against the whole relative path, else the last name

  bool operator==(const IgnoreRule&) const = default;
};

// The rules of a `.vanduignore` text, in the file's order. Text that is not valid UTF-8 gives
// no rules at all.
std::vector<IgnoreRule> parse_ignore_rules(std::string_view text);

// A rules file larger than this is not read: the window writes a few kilobytes.
inline constexpr std::size_t kIgnoreFileMaxBytes = 1024 * 1024;

// The rules of the synced folder's `.vanduignore`, none when there is no such file. A file
// that cannot be opened or read, is not a regular file, is larger than kIgnoreFileMaxBytes or
// is not valid UTF-8 fails with the reason: a pass that went on without its rules would send
// what the user chose to leave out.
[[nodiscard]] std::expected<std::vector<IgnoreRule>, std::string> read_ignore_rules(
    platform::SyncRoot& root);

// True when some rule matches the relative path; `dir_only` rules only match folders.
bool matches_ignore_rules(std::span<const IgnoreRule> rules, std::string_view relative_path,
                          bool is_folder);

// True for the names never synced in either direction (exact, case-sensitive).
bool is_builtin_ignored(std::string_view name);

// True when `relative_path` equals an entry of `excluded` or lies below one (byte comparison).
bool is_excluded(std::span<const std::string> excluded, std::string_view relative_path);

}  // namespace vandu
